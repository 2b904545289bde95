#include "platform/fileerror.h"

#include "platform/fileerror_p.h"

#include <cerrno>
#include <cstring>

namespace FileError {

// A used-up disk quota leaves this user as little room as a full disk.
Cause causeOfOwnErrorNumber(int errorNumber)
{
    return errorNumber == EDQUOT ? Cause::DiskFull : Cause::Generic;
}

int lastSystemError()
{
    // Must be read right after the failing call, since a later one may overwrite errno.
    return errno;
}

QString systemMessage(int systemError)
{
    return QString::fromLocal8Bit(std::strerror(systemError));
}

QString fromSystemError(int systemError, const QString& path)
{
    return fromErrno(systemError, path);
}

} // namespace FileError
