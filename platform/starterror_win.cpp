/*
 * Sorts Windows error codes into reasons, and finds the code behind an error text by producing the
 * system's message for one code after another until one is equal.
 */
#include "platform/starterror.h"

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

int errorNumberOf(const QString& processErrorString)
{
    // The call's name before the first ": " is dropped; a text without that separator is compared
    // whole.
    const qsizetype colon = processErrorString.indexOf(QLatin1String(": "));
    const QString reason = colon < 0 ? processErrorString : processErrorString.mid(colon + 2);
    // QProcess words a failed start with the system's text for the code.
    for (int code = 1; code < 1800; ++code) {
        // The whole text must be equal, in the language the system uses now; where codes share a
        // text, the lowest is returned.
        if (reason == qt_error_string(code))
            return code;
    }
    return 0;
}

} // namespace StartError
