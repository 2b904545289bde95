#pragma once

#include "job/jobresult.h"

#include <QLabel>

// The large mark of a station's board: what an operator who plugs boards in
// and out watches from a step away. Passed is a white "PASS" on green,
// failed a white "FAIL" on red, each with its own sign (a tick, a cross),
// so that the word and its shape tell it without the colour.
class PassFailMark : public QLabel
{
    Q_OBJECT

public:
    enum class Mark {
        Idle,   // no board yet
        Busy,   // a board's job runs
        Passed, // the last board's job completed
        Failed, // the last board's job failed
        Gone,   // the port cannot be opened
    };

    explicit PassFailMark(QWidget* parent = nullptr);

    void setMark(Mark mark);
    Mark mark() const { return m_mark; }

    // The mark of a job that ended so: passed, failed, gone when its port
    // did not open, idle when it was cancelled.
    static Mark markOf(JobResultKind kind);

    // The mark's text as shown: "✔ PASS", "✘ FAIL", "BUSY", "GONE", or
    // empty while idle.
    static QString textOf(Mark mark);
    // The mark as a screen reader says it: "Pass", "Fail", "Busy", "Gone",
    // "No result".
    static QString wordOf(Mark mark);

private:
    Mark m_mark = Mark::Idle;
};
