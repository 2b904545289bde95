#pragma once

#include "base/boxservice.h"

// The window's boxes: the platform's message box with the caption, text,
// icon and buttons asked for, and the system beep.
class MessageBoxService : public BoxService
{
public:
    Answer showBox(QWidget* parent, const QString& caption, const QString& text, Icon icon, Buttons buttons,
                   Answer defaultAnswer) override;
    void beep() override;
};

// The service that controls use until they are given another one.
BoxService& DefaultBoxService();
