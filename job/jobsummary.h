#pragma once

#include "engine/protocol/targetparams.h"

#include <QString>

#include <vector>

// How one port's job ended, in the terms that its summary line, its "end"
// event and the process's exit code use. A front end fills it as the job
// ends; the line and the outcome's name are made here, so that the human
// text and the machine-readable stream never disagree.
struct JobOutcome
{
    int exitCode = 1; // ExitCode
    // The last status on success ("Mission completed"), else the failure's
    // text on one line (a time-out's message, the board's error, "Cancel").
    QString text;
    char stage = 0;     // the stage letter the job ended in; 0 before the board's first report
    double seconds = 0; // from the job's start (before image preparation) to its end
    // The bytes the job covers: a download's image (the section's content
    // taken from the file), a dump's or an erase's section.
    qint64 imageBytes = 0;
    // The job's bytes on the line, both ways, a read-back included.
    qint64 wireBytes = 0;
    // The read-back's verdict where a verify was asked for ("passed",
    // "failed: " and why, or "not done" when the download itself failed);
    // empty when the job had none.
    QString verify;
    // A download cut out of a whole flash image: the range of the file it
    // took ("0x00010000-0x0012FFFF"); empty otherwise.
    QString wholeImageRange;
    // The job record could not be written: why. The exit code stays the
    // job's; the summary says it.
    QString recordError;

    bool completed() const { return exitCode == 0; }
};

// The outcome's name in the event stream: "completed", "failed",
// "not-verified", "timed-out", "port-failed", "cancelled".
QString OutcomeName(int exitCode);

// The job's summary line, without the port's name:
//   Completed: download "Main Code": 100000 bytes (41234 on the wire) in 12.4 s, 7.9 KiB/s
//   Failed: download "Main Code" in stage N after 9.8 s: Decompress file error (exit 1)
// The effective rate is the bytes the job covers over its whole time; a
// verify's verdict follows it where there was one, then the range taken
// from a whole flash image, then a job record that was not written.
QString SummaryLine(WorkMode mode, const QString& sectionName, const JobOutcome& outcome);

// A station port's count of boards at the end of a loop:
//   Boards: 2 passed, 1 failed; 14.2 s per board on average
QString TallyLine(int passed, int failed, double meanSeconds);

// A text of several lines (a time-out's message) on one line.
QString OneLine(const QString& text);

// The exit code of several jobs (a gang's ports, a station's boards): 0
// when every one completed, otherwise the most serious code among them, in
// this order: 130 cancelled, 1 failed, 5 not verified, 4 timed out, 3 port.
// An unknown code counts as a failure.
int GangExitCode(const std::vector<int>& exitCodes);
