#include "widgets/messageboxservice.h"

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
    case BoxService::Buttons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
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

BoxService::Answer MessageBoxService::showBox(QWidget* parent, const QString& caption, const QString& text,
                                              Icon icon, Buttons buttons, Answer defaultAnswer)
{
    QMessageBox box(messageIcon(icon), caption, text, standardButtons(buttons), parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(standardButton(defaultAnswer));
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Cancel: return Answer::Cancel;
    case QMessageBox::Ok: return Answer::Ok;
    default:
        // Closed without a button: the way out that changes nothing.
        switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo: return Answer::No;
        case Buttons::OkCancel:
        case Buttons::YesNoCancel: return Answer::Cancel;
        }
        return Answer::Cancel;
    }
}

void MessageBoxService::beep()
{
    QApplication::beep();
}

BoxService& DefaultBoxService()
{
    static MessageBoxService service;
    return service;
}
