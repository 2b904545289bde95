/*
 * Turns the common message shapes into a BoxRequest and hands each to the virtual showBox, so an
 * implementation supplies the display in one place. MessageBoxService runs a real QMessageBox
 * there, and DefaultBoxService shares one such instance.
 */
#include "ui/boxservice.h"

#include <QApplication>

void BoxService::information(QWidget* parent, const QString& caption, const QString& text)
{
    showBox(parent, {caption, text, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok});
}

void BoxService::warning(QWidget* parent, const QString& caption, const QString& text)
{
    showBox(parent, {caption, text, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok});
}

QMessageBox::StandardButton BoxService::question(QWidget* parent, const QString& caption, const QString& text,
                                                 QMessageBox::StandardButton defaultButton)
{
    return showBox(parent,
                   {caption, text, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, defaultButton});
}

QMessageBox::StandardButton MessageBoxService::showBox(QWidget* parent, const BoxRequest& request)
{
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, parent);
    // The texts are fixed sentences, never markup.
    box.setTextFormat(Qt::PlainText);
    if (request.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(request.defaultButton);
    // exec blocks in its own event loop until the box closes. The box has standard buttons only,
    // so its int result is a StandardButton value.
    return static_cast<QMessageBox::StandardButton>(box.exec());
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
