#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Every message box and question of the window and its controls goes
// through a BoxService, so that a test can read what an operator would be
// told and answer questions without a person, and a headless run can route
// them elsewhere. The default implementation shows a QMessageBox.
//
// This is the window-side service, called on the user-interface thread: it
// offers any set of buttons and reports the one pressed. The worker's
// blocking MessageService (platform/messageservice.h) is a separate, smaller
// contract for another thread.

// One box: caption, text, icon, the buttons offered and the one that Enter
// presses (NoButton leaves the choice to the box).
struct BoxRequest
{
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class BoxService
{
public:
    virtual ~BoxService() = default;

    // Shows the box modally over parent (may be null) and returns the button
    // that closed it.
    virtual QMessageBox::StandardButton showBox(QWidget* parent, const BoxRequest& request) = 0;

    // The system's alert sound, played before an error box.
    virtual void beep() = 0;

    // The common shapes, all through showBox.
    void information(QWidget* parent, const QString& caption, const QString& text);
    void warning(QWidget* parent, const QString& caption, const QString& text);
    QMessageBox::StandardButton question(QWidget* parent, const QString& caption, const QString& text,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::Yes);
};

// Shows real QMessageBoxes and beeps through QApplication.
class MessageBoxService : public BoxService
{
public:
    QMessageBox::StandardButton showBox(QWidget* parent, const BoxRequest& request) override;
    void beep() override;
};

// The service that controls use until they are given another one.
BoxService& DefaultBoxService();
