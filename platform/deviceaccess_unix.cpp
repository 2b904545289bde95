/*
 * Turns a failed open of a serial device into advice by asking the system again:
 * describeOpenFailure first tests this process's permissions on the device, and looks up the
 * owning group only when they fall short. Nothing is kept between calls.
 */
#include "platform/deviceaccess.h"

#include <QFile>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DeviceAccess {

QString owningGroup(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    const struct group* entry = ::getgrgid(status.st_gid);
    // A group id without a name is given as digits, such as "1005", so a nameless group still
    // yields a text to show.
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(status.st_gid);
}

bool mayReadAndWrite(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

QString describeOpenFailure(const QString& device, OpenFailure failure, const QString& systemText)
{
    switch (failure) {
    case OpenFailure::Missing: return QStringLiteral("the device does not exist; is the adapter plugged in?");
    case OpenFailure::Denied: {
        // Permissions that suffice cannot explain the refusal, so another holder is reported.
        if (mayReadAndWrite(device))
            return QStringLiteral("it is in use by another program.");
        const QString group = owningGroup(device);
        if (group.isEmpty())
            return QStringLiteral("you may not use it.");
        return QStringLiteral("you may not use it; it belongs to the group \"%1\", whose members may "
                              "(join the group and log in again).")
            .arg(group);
    }
    case OpenFailure::Busy: return QStringLiteral("it is in use by another program.");
    case OpenFailure::Other: break;
    }
    return systemText + QLatin1Char('.');
}

} // namespace DeviceAccess
