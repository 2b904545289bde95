#include "platform/fileerror.h"

#include <QDir>

namespace FileError {

QString text(Cause cause, const QString& path)
{
    const QString name = QDir::toNativeSeparators(path);
    switch (cause) {
    case Cause::NotFound: return QStringLiteral("%1 was not found.").arg(name);
    case Cause::BadPath: return QStringLiteral("%1 contains an invalid path.").arg(name);
    case Cause::TooManyOpenFiles:
        return QStringLiteral("%1 could not be opened because there are too many open files.").arg(name);
    case Cause::AccessDenied: return QStringLiteral("Access to %1 was denied.").arg(name);
    case Cause::SharingViolation:
        return QStringLiteral("A sharing violation occurred while accessing %1.").arg(name);
    case Cause::DiskFull: return QStringLiteral("Disk full while accessing %1.").arg(name);
    case Cause::HardIo:
        return QStringLiteral("A hardware I/O error was reported while accessing %1.").arg(name);
    case Cause::EndOfFile: return QStringLiteral("An attempt was made to access %1 past its end.").arg(name);
    case Cause::NotRegularFile:
        return QStringLiteral("%1 is not a regular file (it is a device, a pipe or a directory).").arg(name);
    case Cause::Generic: break;
    }
    return QStringLiteral("An unexpected error occurred while accessing %1.").arg(name);
}

QString fromErrno(int errorNumber, const QString& path)
{
    return text(causeOf(errorNumber), path);
}

} // namespace FileError
