#include "platform/fileerror.h"

#include "platform/fileerror_p.h"

#include <windows.h>

namespace FileError {
namespace {

// The codes of the system's own calls (CreateFileW, ReadFile, ...).
Cause causeOfSystemError(DWORD code)
{
    switch (code) {
    // A folder missing on the way reads as on Linux, where the system does
    // not tell the two apart.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Cause::NotFound;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_INVALID_DRIVE: return Cause::BadPath;
    case ERROR_TOO_MANY_OPEN_FILES: return Cause::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_INVALID_ACCESS: return Cause::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return Cause::SharingViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_ENOUGH_QUOTA: return Cause::DiskFull;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED: return Cause::HardIo;
    case ERROR_HANDLE_EOF: return Cause::EndOfFile;
    default: return Cause::Generic;
    }
}

} // namespace

// Windows' C library has no file error numbers beyond the shared ones.
Cause causeOfOwnErrorNumber(int)
{
    return Cause::Generic;
}

int lastSystemError()
{
    // Must be read before any other system call, clean-up included, which could replace the code.
    return static_cast<int>(::GetLastError());
}

QString systemMessage(int systemError)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; LocalFree releases it. IGNORE_INSERTS leaves markers such as %1 alone, as no
    // arguments are given for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(systemError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text;
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed();
    ::LocalFree(buffer);
    // Trimming has already taken off the line end, so "Access is denied.\r\n" loses its full stop
    // here; fromSystemError adds its own.
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // When the system has no text for a code, the number stands in, so the result is never empty.
    if (text.isEmpty())
        text = QStringLiteral("system error %1").arg(systemError);
    return text;
}

QString fromSystemError(int systemError, const QString& path)
{
    const Cause cause = causeOfSystemError(static_cast<DWORD>(systemError));
    if (cause != Cause::Generic)
        return text(cause, path);
    // One arg call for both values keeps a "%2" in the path from being filled with the message.
    return QStringLiteral("An unexpected error occurred while accessing %1: %2.")
        .arg(displayName(path), systemMessage(systemError));
}

} // namespace FileError
