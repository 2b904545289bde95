#include "platform/filekind.h"

#include "platform/fileerror.h"

#include <QDir>

#include <string>

#include <windows.h>

// Windows names devices in two ways that never reach a file system: the
// device namespace ("\\.\COM9", "\\.\pipe\name") and the reserved names
// (NUL, CON, COM1, "nul.txt" in any folder), which the system's own path
// resolution turns into "\\.\NUL". Those are told from the name alone, so
// that no device is opened to ask what it is; everything else is opened as
// itself (a reparse point not followed) and asked.
namespace {

std::wstring fullPathOf(const std::wstring& path)
{
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return path;
    full.resize(length);
    return full;
}

// The kind of a name in the device namespace ("\\.\<device>"), or Missing
// for a path that merely goes through it to a file ("\\.\C:\folder\file").
FileKind deviceKind(const QString& full)
{
    static const QString deviceSpace = QStringLiteral("\\\\.\\");
    if (!full.startsWith(deviceSpace))
        return FileKind::Missing;
    const QString device = full.mid(deviceSpace.size());
    if (device.startsWith(QStringLiteral("pipe\\"), Qt::CaseInsensitive))
        return FileKind::NamedPipe;
    if (device.contains(QLatin1Char('\\')))
        return FileKind::Missing;
    // Volumes ("C:") and whole disks hold blocks; the rest (serial and
    // parallel ports, NUL, the console) are character devices.
    const bool volume = device.size() == 2 && device.at(1) == QLatin1Char(':');
    for (const char* disk : {"PhysicalDrive", "Harddisk", "CdRom"}) {
        if (device.startsWith(QLatin1String(disk), Qt::CaseInsensitive))
            return FileKind::BlockDevice;
    }
    return volume ? FileKind::BlockDevice : FileKind::CharacterDevice;
}

// A reparse point that leads elsewhere (a symbolic link, a junction, a
// mount point); other reparse points (deduplicated or cloud files) are the
// file itself.
bool isLink(HANDLE handle, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return true;
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

} // namespace

FileKind KindOfFile(const QString& path, QString* error)
{
    const std::wstring full = fullPathOf(QDir::toNativeSeparators(path).toStdWString());
    const FileKind device = deviceKind(QString::fromStdWString(full));
    if (device != FileKind::Missing)
        return device;

    // Attributes only: nothing is read, and a reparse point is opened as
    // itself. Directories open only with backup semantics.
    const HANDLE handle = ::CreateFileW(
        full.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return FileKind::Missing;
        if (error)
            *error = FileError::fromSystemError(static_cast<int>(code), path);
        return FileKind::Unknown;
    }
    const FileKind kind = KindOfOpenFile(reinterpret_cast<std::intptr_t>(handle));
    const int code = FileError::lastSystemError();
    ::CloseHandle(handle);
    if (kind == FileKind::Unknown && error)
        *error = FileError::fromSystemError(code, path);
    return kind;
}

FileKind KindOfOpenFile(std::intptr_t file)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR: return FileKind::CharacterDevice;
    case FILE_TYPE_PIPE: return FileKind::NamedPipe;
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!::GetFileInformationByHandle(handle, &info))
            return FileKind::Unknown;
        if (isLink(handle, info.dwFileAttributes))
            return FileKind::Link;
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return FileKind::Directory;
        return FileKind::RegularFile;
    }
    default: return FileKind::Other;
    }
}
