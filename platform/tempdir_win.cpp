#include "platform/tempdir.h"

#include "platform/fileerror.h"

#include <QDir>

#include <windows.h>

// On Windows the system's temporary directory is the user's own (under the
// user's profile, closed to other users), so it serves as it is. It must be
// a real directory: a link or junction in its place is refused, as on Linux.
QString PrivateTempDir(QString* error)
{
    const QString path = QDir::tempPath();
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (!::CreateDirectoryW(native.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        const int code = FileError::lastSystemError();
        if (error)
            *error = QStringLiteral("The working directory %1 cannot be created: %2.")
                         .arg(QDir::toNativeSeparators(path), FileError::systemMessage(code));
        return QString();
    }
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (error)
            *error = QStringLiteral("The working directory %1 is not a directory (it may be a link); "
                                    "remove it and try again.")
                         .arg(QDir::toNativeSeparators(path));
        return QString();
    }
    return path + QLatin1Char('/');
}
