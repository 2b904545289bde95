#pragma once

#include <QString>

class QWidget;

// The modal boxes that a front end shows the operator: messages and
// questions with a caption, a text, an icon and fixed buttons. The window
// shows them with the platform's message box; tests answer them without a
// person. Every box, question and beep of the window goes through one
// service, so that nothing waits for a person in a test.
class BoxService
{
public:
    enum class Icon { Warning, Information, Question };
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
    enum class Answer { Ok, Yes, No, Cancel };

    virtual ~BoxService() = default;

    // Shows the box and returns when it has been closed. parent is the
    // window that owns the box (may be null; core code passes none); defaultAnswer is the button
    // that Enter presses.
    virtual Answer showBox(QWidget* parent, const QString& caption, const QString& text, Icon icon,
                           Buttons buttons = Buttons::Ok, Answer defaultAnswer = Answer::Ok) = 0;
    virtual void beep() = 0;
};
