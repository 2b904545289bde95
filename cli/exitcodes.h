#pragma once

#include "job/jobresult.h"

#include <vector>

// quorvell-cli's exit codes: how a run ended, as a number that scripts on a
// production line branch on. A job's code is the mapping of its result;
// the job record stores the same numbers (JobRecordExitCode).
enum ExitCode : int {
    ExitSuccess = 0,     // "Mission completed"
    ExitJobFailed = 1,   // the board or the host ended the job with an error
    ExitUsage = 2,       // a wrong option, value, file or configuration, found before the job started
    ExitPortFailed = 3,  // the port could not be opened
    ExitTimedOut = 4,    // the board stopped answering (the watchdog, the boot wait or the silence limit)
    ExitNotVerified = 5, // the image was written, but its read-back differs or could not be made
    ExitCancelled = 130, // Ctrl-C
};

// The exit code of one job's result.
int ExitCodeOf(JobResultKind kind);

// The exit code of several jobs (a gang's ports, a station's boards): 0
// when every one completed, otherwise the most serious among them, in this
// order: 130 cancelled, 1 failed, 5 not verified, 4 timed out, 3 port.
int GangExitCode(const std::vector<JobResultKind>& results);
