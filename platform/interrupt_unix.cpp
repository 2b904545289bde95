#include "platform/interrupt.h"

#include "platform/directorytree.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace Interrupt {
namespace {

std::atomic<int> interruptCount{0};
std::atomic<int> immediateExitCode{1};
// The write end of the pipe that wakes the thread which removes the
// folder; -1 while there is none.
std::atomic<int> removalWakeUp{-1};

// Removing a folder takes calls that a signal handler must not make, so a
// thread of its own does it and ends the process; the handler only wakes
// it. Files that a worker writes meanwhile are caught by another round.
void removeThenExit(int wakeUpFd, QString folder)
{
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(wakeUpFd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1)
        return;
    for (int round = 0; round < 3 && !DeleteDirectoryTree(folder); ++round) {
    }
    ::_exit(immediateExitCode.load());
}

extern "C" void onInterruptSignal(int)
{
    const int earlier = interruptCount.fetch_add(1);
    if (earlier == 0)
        return;
    const int wakeUp = removalWakeUp.load();
    if (earlier == 1 && wakeUp >= 0) {
        const char byte = 0;
        if (::write(wakeUp, &byte, 1) == 1)
            return;
    }
    ::_exit(immediateExitCode.load());
}

} // namespace

// SIGINT is Ctrl-C; SIGTERM is how a shell's kill or a service manager asks;
// SIGHUP comes when the terminal the run belongs to goes away.
void InstallHandler(int exitCode)
{
    immediateExitCode.store(exitCode);
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

void RemoveAtImmediateExit(const QString& folder)
{
    int fds[2] = {-1, -1};
    if (folder.isEmpty() || removalWakeUp.load() >= 0 || ::pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::thread(removeThenExit, fds[0], folder).detach();
    removalWakeUp.store(fds[1]);
}

bool Requested()
{
    return interruptCount.load() > 0;
}

} // namespace Interrupt
