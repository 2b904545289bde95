#include "cli/exitcodes.h"

namespace {

// Higher is more serious: a cancel, then a failure, a written but unproven
// image, a time-out, a port that could not be opened.
int seriousness(JobResultKind kind)
{
    switch (kind) {
    case JobResultKind::Completed: return 0;
    case JobResultKind::PortFailed: return 1;
    case JobResultKind::TimedOut: return 2;
    case JobResultKind::NotVerified: return 3;
    case JobResultKind::Failed: return 4;
    case JobResultKind::Cancelled: return 5;
    }
    return 4;
}

} // namespace

int ExitCodeOf(JobResultKind kind)
{
    switch (kind) {
    case JobResultKind::Completed: return ExitSuccess;
    case JobResultKind::Failed: return ExitJobFailed;
    case JobResultKind::TimedOut: return ExitTimedOut;
    case JobResultKind::NotVerified: return ExitNotVerified;
    case JobResultKind::PortFailed: return ExitPortFailed;
    case JobResultKind::Cancelled: return ExitCancelled;
    }
    return ExitJobFailed;
}

int GangExitCode(const std::vector<JobResultKind>& results)
{
    JobResultKind worst = JobResultKind::Completed;
    for (JobResultKind kind : results) {
        if (seriousness(kind) > seriousness(worst))
            worst = kind;
    }
    return ExitCodeOf(worst);
}
