#include "platform/starterror.h"

#include "platform/starterror_p.h"

#include <windows.h>

namespace StartError {

Reason reasonOf(int errorNumber)
{
    // The Windows error constants are DWORD values, so the signed number is converted to their
    // type before it is compared.
    switch (static_cast<DWORD>(errorNumber)) {
    case ERROR_FILE_NOT_FOUND: return Reason::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return Reason::PathNotFound;
    case ERROR_ACCESS_DENIED: return Reason::AccessDenied;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return Reason::OutOfMemory;
    case ERROR_BAD_FORMAT:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: return Reason::BadFormat;
    case ERROR_SHARING_VIOLATION: return Reason::SharingViolation;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NOT_ENOUGH_QUOTA: return Reason::OutOfResources;
    case ERROR_MOD_NOT_FOUND:
    case ERROR_DLL_NOT_FOUND: return Reason::LibraryNotFound;
    default: return Reason::Other;
    }
}

// The system's codes are looked through up to 1800.
int errorNumberEnd()
{
    return 1800;
}

bool isWordingOf(const QString& text, int errorNumber)
{
    return text == qt_error_string(errorNumber);
}

} // namespace StartError
