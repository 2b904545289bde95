#pragma once

#include <QString>

// The worker's message boxes and its beep, as the worker asks for them. All
// are captioned "Error" with the warning icon (Stage::ErrorCaption); what
// they mean travels as their kind, so a front end never reads a box's text
// to find out what happened. The worker waits in showBox until the front
// end lets it go on (a window once its box is closed, a headless front end
// at once).
enum class WorkerBox {
    CannotOpenPort, // "Can't open port!": the job's port did not open
    SendDataError,  // "Send data error!": the board refused a length; the port is closed without a job end
    JobError,       // the text of a job end that failed (a board error, a host error)
};

class WorkerBoxes
{
public:
    virtual ~WorkerBoxes() = default;

    virtual void showBox(WorkerBox kind, const QString& text) = 0;
    virtual void beep() = 0;
};
