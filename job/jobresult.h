#pragma once

#include <QString>

// How a job ended: a fact that the job session's end signal carries to
// every listener (the station port, the record, the window, the command
// line), so that no one has to guess it again from a status text.
enum class JobResultKind {
    Completed,   // "Mission completed" (after a read-back that matched, where one was asked for)
    Failed,      // the board or the host ended the job with an error
    TimedOut,    // the board stopped answering: the watchdog, the boot wait or the silence limit
    NotVerified, // the image was written, but its read-back differs or could not be made
    PortFailed,  // the port could not be opened
    Cancelled,   // the operator cancelled (Cancel, Ctrl-C)
};

struct JobResult
{
    JobResultKind kind = JobResultKind::Failed;
    // "Mission completed" on success, else the failure's text: the board's
    // error, the host's, a time-out's message, "Cancel".
    QString text;
    // The stage letter of the worker's report that ended the job; 0 when
    // the front end ended it by a decision of its own (a cancel, a time-out,
    // the read-back's verdict, a port or a file it could not open).
    char stage = 0;

    bool passed() const { return kind == JobResultKind::Completed; }

    static JobResult completed(const QString& text, char stage)
    {
        return {JobResultKind::Completed, text, stage};
    }
    static JobResult of(JobResultKind kind, const QString& text, char stage = 0)
    {
        return {kind, text, stage};
    }
};

// The kind's name in the command line's event stream and the reports:
// "completed", "failed", "timed-out", "not-verified", "port-failed",
// "cancelled".
QString JobResultName(JobResultKind kind);

// A text of several lines (a time-out's message) on one line: the lines
// trimmed and joined by one blank.
QString OneLine(const QString& text);
