#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace Interrupt {
namespace {

std::atomic<int> interruptCount{0};
std::atomic<int> immediateExitCode{1};

extern "C" void onInterruptSignal(int)
{
    if (interruptCount.fetch_add(1) >= 1)
        ::_exit(immediateExitCode.load());
}

} // namespace

// SIGINT is Ctrl-C; SIGTERM is how a shell's kill or a service manager asks.
void InstallHandler(int exitCode)
{
    immediateExitCode.store(exitCode);
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool Requested()
{
    return interruptCount.load() > 0;
}

} // namespace Interrupt
