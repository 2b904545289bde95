#pragma once

#include "job/jobrecord.h"
#include "job/jobresult.h"

#include <QString>

// How one board's job on a station port went, in the terms that the
// command line's summary line and "end" event, the window's gang rows and
// the station's counts use: its result, and what the port measured of it.
struct JobOutcome
{
    JobResult result;
    // The stage letter the job was in when it ended; 0 before the board's
    // first report.
    char stage = 0;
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
    // The identity of the job's record (a UUID); empty without a record.
    QString unitId;
    // The job record could not be written: why. The result stays the
    // job's; the summary says it.
    QString recordError;
    // The board's own label and identity, where the configuration gives
    // them: what its image carried and what became of the values.
    BoardFacts board;

    bool completed() const { return result.passed(); }
};
