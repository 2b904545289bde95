// The parts of the process identity that every system shares: which process
// is this one, and how an identity is checked against the process that now
// has its id. How a system tells a process's start time is in
// processidentity_unix.cpp and processidentity_win.cpp.
#include "platform/processidentity.h"

#include "platform/processidentity_p.h"

#include <QCoreApplication>

namespace ProcessIdentity {

QString current()
{
    return ofProcess(QCoreApplication::applicationPid());
}

bool isRunning(const QString& identity)
{
    bool ok = false;
    const qint64 pid = identity.section(QLatin1Char(':'), 0, 0).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    const QString now = ofProcess(pid);
    if (now.isEmpty())
        return false;
    // An identity without a start time names the process by its id alone.
    if (!identity.contains(QLatin1Char(':')))
        return identifiesByIdAlone();
    return now == identity;
}

} // namespace ProcessIdentity
