#include "platform/starterror.h"

#include "platform/starterror_p.h"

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

// Linux's error numbers all lie below 256.
int errorNumberEnd()
{
    return 256;
}

// Qt's wording, or the C library's own in the current language.
bool isWordingOf(const QString& text, int errorNumber)
{
    return text == qt_error_string(errorNumber) || text == QString::fromLocal8Bit(std::strerror(errorNumber));
}

} // namespace StartError
