#include "platform/tempdir.h"

#include "platform/fileerror.h"

#include <QDir>

#include <mutex>
#include <vector>

#include <windows.h>

namespace {

// A temporary folder that this process holds open for the rest of its run.
struct HeldFolder
{
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};

std::mutex heldMutex;
std::vector<HeldFolder> heldFolders;

QString failure(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return QString();
}

} // namespace

// On Windows the system's temporary directory is the user's own (under the
// user's profile, closed to other users), so it serves as it is. It must be
// a real directory: a link or junction in its place is refused, as on
// Linux. A handle that shares no deletion holds it: while the program
// runs, nobody can rename or remove the folder and put another in its
// place, so its paths lead where they led at the check.
QString PrivateTempDir(QString* error)
{
    const QString path = QDir::tempPath();
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (!::CreateDirectoryW(native.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return failure(error, QStringLiteral("The working directory %1 cannot be created: %2.")
                                  .arg(FileError::displayName(path),
                                       FileError::systemMessage(FileError::lastSystemError())));
    const HANDLE folder =
        ::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool examined = folder != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(folder, &info);
    if (!examined || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (folder != INVALID_HANDLE_VALUE)
            ::CloseHandle(folder);
        return failure(error,
                       QStringLiteral("The working directory %1 is not a directory (it may be a link); "
                                      "remove it and try again, or set TMP to a folder of your own.")
                           .arg(FileError::displayName(path)));
    }

    const std::lock_guard lock(heldMutex);
    for (const HeldFolder& held : heldFolders) {
        if (held.volume == info.dwVolumeSerialNumber && held.indexHigh == info.nFileIndexHigh &&
            held.indexLow == info.nFileIndexLow) {
            ::CloseHandle(folder);
            return path + QLatin1Char('/');
        }
    }
    // Never closed: the folder stays in place for the whole run.
    heldFolders.push_back({info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow});
    return path + QLatin1Char('/');
}

QString TempDirShownPath(const QString& path)
{
    return path;
}
