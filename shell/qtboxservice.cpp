/*
 * Shows the program's boxes through QMessageBox, translating between the BoxService enumerations
 * and Qt's in both directions. showBox turns icon, button set and default answer into Qt values,
 * blocks in exec() until the operator answers, and maps the button pressed back to an Answer. The
 * class keeps no state here between two boxes.
 */
#include "shell/qtboxservice.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QMessageBox::StandardButton standardButton(BoxService::Answer answer)
{
    switch (answer) {
    case BoxService::Answer::Ok: return QMessageBox::Ok;
    case BoxService::Answer::Yes: return QMessageBox::Yes;
    case BoxService::Answer::No: return QMessageBox::No;
    case BoxService::Answer::Cancel: return QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButtons standardButtons(BoxService::Buttons buttons)
{
    switch (buttons) {
    case BoxService::Buttons::Ok: return QMessageBox::Ok;
    case BoxService::Buttons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxService::Buttons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon messageIcon(BoxService::Icon icon)
{
    switch (icon) {
    case BoxService::Icon::Warning: return QMessageBox::Warning;
    case BoxService::Icon::Information: return QMessageBox::Information;
    case BoxService::Icon::Question: return QMessageBox::Question;
    }
    return QMessageBox::Warning;
}

} // namespace

BoxService::Answer QtBoxService::showBox(QWidget* parent, const QString& caption, const QString& text,
                                         Icon icon, Buttons buttons, Answer defaultAnswer)
{
    QMessageBox box(messageIcon(icon), caption, text, standardButtons(buttons), parent);
    // With Qt's automatic format, a message that happens to contain markup, such as a file name
    // with angle brackets, could be rendered instead of shown literally.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(standardButton(defaultAnswer));
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    // Ok has no case of its own and arrives here. A three-button box has no Ok, so an unmatched
    // result there counts as Cancel.
    default: return buttons == Buttons::YesNoCancel ? Answer::Cancel : Answer::Ok;
    }
}

void QtBoxService::beep()
{
    QApplication::beep();
}
