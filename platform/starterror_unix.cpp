/*
 * Sorts errno values into reasons, and recovers such a value from an error text by comparing it
 * with the system's message for one number after another.
 */
#include "platform/starterror.h"

#include <cerrno>
#include <cstring>

namespace StartError {

Reason reasonOf(int errorNumber)
{
    switch (errorNumber) {
    case ENOENT: return Reason::FileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return Reason::PathNotFound;
    case EACCES:
    case EPERM: return Reason::AccessDenied;
    case ENOMEM: return Reason::OutOfMemory;
    case ENOEXEC:
    case ELIBBAD: return Reason::BadFormat;
    case ETXTBSY: return Reason::SharingViolation;
    case EAGAIN:
    case EMFILE:
    case ENFILE: return Reason::OutOfResources;
    case ELIBACC: return Reason::LibraryNotFound;
    default: return Reason::Other;
    }
}

int errorNumberOf(const QString& processErrorString)
{
    // Only the text after the first ": " is compared, so "execvp: Permission denied" is looked up
    // as "Permission denied" and gives EACCES.
    const qsizetype colon = processErrorString.indexOf(QLatin1String(": "));
    const QString reason = colon < 0 ? processErrorString : processErrorString.mid(colon + 2);
    for (int number = 1; number < 256; ++number) {
        // Qt words some errors itself, possibly translated, so the C library's text counts as a
        // match too.
        if (reason == qt_error_string(number) || reason == QString::fromLocal8Bit(std::strerror(number)))
            return number;
    }
    return 0;
}

} // namespace StartError
