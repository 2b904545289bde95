#pragma once

#include <QString>

enum class MessageIcon { Warning, Information };

// Modal message boxes and the job-end beep, as the worker thread needs them.
// The window's implementation runs the box on the user-interface thread;
// headless front ends and tests supply their own. showMessage returns only
// when the operator has closed the box, so the caller is blocked meanwhile.
class MessageService
{
public:
    virtual ~MessageService() = default;
    virtual void showMessage(const QString& caption, const QString& text, MessageIcon icon) = 0;
    virtual void beep() = 0;
};
