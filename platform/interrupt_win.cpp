#include "platform/interrupt.h"

#include <atomic>

#include <windows.h>

namespace Interrupt {
namespace {

std::atomic<int> interruptCount{0};
std::atomic<int> immediateExitCode{1};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (interruptCount.fetch_add(1) >= 1)
            ::ExitProcess(static_cast<UINT>(immediateExitCode.load()));
        return TRUE;
    default: return FALSE;
    }
}

} // namespace

// Ctrl-C and Ctrl-Break at the console, and the console window being closed.
void InstallHandler(int exitCode)
{
    immediateExitCode.store(exitCode);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool Requested()
{
    return interruptCount.load() > 0;
}

} // namespace Interrupt
