#pragma once

// How a job ended, as a number: quorvell-cli's exit codes, which scripts on
// a production line branch on, and the outcome code of the job record,
// which the window writes too.
enum ExitCode : int {
    ExitSuccess = 0,     // "Mission completed"
    ExitJobFailed = 1,   // the board or the host ended the job with an error
    ExitUsage = 2,       // a wrong option, value, file or configuration, found before the job started
    ExitPortFailed = 3,  // the port could not be opened
    ExitTimedOut = 4,    // the board stopped answering (the watchdog, the boot wait or the silence limit)
    ExitNotVerified = 5, // the image was written, but its read-back differs or could not be made
    ExitCancelled = 130, // Ctrl-C
};
