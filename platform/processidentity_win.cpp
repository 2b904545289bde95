#include "platform/processidentity.h"

#include "platform/processidentity_p.h"

#include <windows.h>

namespace ProcessIdentity {
namespace {

// The moment the process was created, in the system's 100 ns ticks; 0 when
// it cannot be told. A handle keeps a process's record alive after its end,
// so the exit code says whether it still runs.
quint64 creationTimeIfRunning(qint64 pid)
{
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return 0;
    FILETIME created = {};
    FILETIME exited = {};
    FILETIME kernel = {};
    FILETIME user = {};
    DWORD exitCode = 0;
    const bool running = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    const bool timed = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    ::CloseHandle(process);
    if (!running || !timed)
        return 0;
    return quint64(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

} // namespace

QString ofProcess(qint64 pid)
{
    if (pid <= 0)
        return QString();
    const quint64 created = creationTimeIfRunning(pid);
    return created == 0 ? QString() : QStringLiteral("%1:%2").arg(pid).arg(created);
}

// Windows always tells a process's creation time.
bool identifiesByIdAlone()
{
    return false;
}

} // namespace ProcessIdentity
