#include "platform/processidentity.h"

#include "platform/processidentity_p.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>

namespace ProcessIdentity {
namespace {

// Field 22 of /proc/<pid>/stat, the start time. The command name (field 2)
// is in parentheses and may itself hold blanks and parentheses, so fields
// are counted from the last ')'.
QByteArray startTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    constexpr int StartTimeAfterName = 22 - 3; // fields 3.. follow the name
    return fields.size() > StartTimeAfterName ? fields[StartTimeAfterName] : QByteArray();
}

bool processExists(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

QString ofProcess(qint64 pid)
{
    if (pid <= 0 || !processExists(pid))
        return QString();
    const QByteArray start = startTime(pid);
    // Without /proc the id alone has to do.
    return start.isEmpty() ? QString::number(pid)
                           : QStringLiteral("%1:%2").arg(pid).arg(QLatin1String(start));
}

// An identity made without /proc has no start time.
bool identifiesByIdAlone()
{
    return true;
}

} // namespace ProcessIdentity
