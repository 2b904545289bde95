#include "platform/interrupt.h"

#include "platform/directorytree.h"

#include <atomic>
#include <mutex>

#include <windows.h>

namespace Interrupt {
namespace {

std::atomic<int> interruptCount{0};
std::atomic<int> immediateExitCode{1};
std::mutex folderMutex;
QString folderToRemove;

void removeFolder()
{
    const std::lock_guard lock(folderMutex);
    for (int round = 0; round < 3 && !folderToRemove.isEmpty() && !DeleteDirectoryTree(folderToRemove);
         ++round) {
    }
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
        const int earlier = interruptCount.fetch_add(1);
        if (earlier == 0)
            return TRUE;
        if (earlier == 1)
            removeFolder();
        ::ExitProcess(static_cast<UINT>(immediateExitCode.load()));
    }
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

void RemoveAtImmediateExit(const QString& folder)
{
    const std::lock_guard lock(folderMutex);
    folderToRemove = folder;
}

bool Requested()
{
    return interruptCount.load() > 0;
}

} // namespace Interrupt
