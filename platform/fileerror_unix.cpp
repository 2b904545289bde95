/*
 * Sorts errno values into causes. System calls and the C library share errno here, so both kinds
 * of code take the same route: fromSystemError hands straight over to fromErrno.
 */
#include "platform/fileerror.h"

#include <cerrno>
#include <cstring>

namespace FileError {

Cause causeOf(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT: return Cause::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL: return Cause::BadPath;
    case EMFILE:
    case ENFILE: return Cause::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return Cause::AccessDenied;
    case EBUSY:
    case ETXTBSY: return Cause::SharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Cause::DiskFull;
    case EIO: return Cause::HardIo;
    default: return Cause::Generic;
    }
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
