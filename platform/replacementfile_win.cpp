#include "platform/replacementfile.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"
#include "platform/writeall_win.h"

#include <QDir>
#include <QRandomGenerator>

#include <string>
#include <utility>

#include <windows.h>

// The last step is MoveFileExW with replace-existing and write-through: one
// rename within the folder, on storage when the call returns, which either
// happens whole or leaves the target as it was. (ReplaceFileW keeps more of
// the target, but without a backup name some of its failures leave no
// target at all.)
namespace {

// The longest name within a folder.
constexpr qsizetype MaxNameLength = 255;

HANDLE handleOf(std::intptr_t fd)
{
    return reinterpret_cast<HANDLE>(fd);
}

std::wstring native(const QString& path)
{
    return path.toStdWString();
}

QString fullPathOf(const QString& path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const DWORD needed = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return QString();
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return QString();
    full.resize(length);
    return QString::fromStdWString(full);
}

// A fresh temporary name beside name: "<name>.<6 letters>.part", shortened
// so that it stays within the limit for one name.
QString temporaryName(const QString& name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix = QStringLiteral(".XXXXXX.part");
    for (int i = 1; i <= 6; ++i)
        suffix[i] = QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return name.left(MaxNameLength - suffix.size()) + suffix;
}

// Whether this user may write the existing disk file at path: its
// read-only mark, then an open for writing that is closed again (a regular
// file, so opening it does nothing), so that the access list counts too.
DWORD writeAccessTo(const QString& path)
{
    const DWORD attributes = ::GetFileAttributesW(native(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return ERROR_ACCESS_DENIED;
    const HANDLE handle = ::CreateFileW(native(path).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(handle);
    return ERROR_SUCCESS;
}

} // namespace

const int ReplacementFile::NotOpenError = ERROR_INVALID_HANDLE;

void ReplacementFile::closeTemporary()
{
    if (m_fd >= 0)
        ::CloseHandle(handleOf(m_fd));
    m_fd = -1;
}

void ReplacementFile::removeTemporary()
{
    if (!m_tempPath.isEmpty())
        ::DeleteFileW(native(m_tempPath).c_str());
}

void ReplacementFile::closeAll()
{
    closeTemporary();
    m_tempPath.clear();
    m_finalPath.clear();
}

bool ReplacementFile::open(const QString& target)
{
    discard();
    m_target = target;
    m_error.clear();

    // What the name stands for: a disk file, or nothing yet. A link is not
    // followed, a device is not opened.
    FileKind kind = FileKind::Unknown;
    m_error = RefusalUnlessFile(target, &kind);
    if (!m_error.isEmpty())
        return false;
    const QString finalPath = fullPathOf(target);
    const qsizetype separator = finalPath.lastIndexOf(QLatin1Char('\\'));
    const QString name = separator < 0 ? QString() : finalPath.mid(separator + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fail(ERROR_INVALID_NAME);
    // Replacing a file is writing it: one this user may not write stays.
    if (kind == FileKind::RegularFile) {
        const DWORD access = writeAccessTo(finalPath);
        if (access != ERROR_SUCCESS)
            return fail(static_cast<int>(access));
    }

    const QString folder = finalPath.left(separator + 1);
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        const QString tempPath = folder + temporaryName(name);
        // CREATE_NEW: never an existing name, never through a link.
        const HANDLE handle = ::CreateFileW(native(tempPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_fd = reinterpret_cast<std::intptr_t>(handle);
            m_tempPath = tempPath;
            m_finalPath = finalPath;
            return true;
        }
        error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS)
            error = ERROR_FILE_EXISTS;
    }
    return fail(static_cast<int>(error));
}

bool ReplacementFile::write(const void* data, std::int64_t size)
{
    if (m_fd < 0)
        return fail(NotOpenError);
    const DWORD error = WriteAll(handleOf(m_fd), data, size);
    return error == ERROR_SUCCESS || fail(static_cast<int>(error));
}

int ReplacementFile::moveIntoPlace()
{
    DWORD error = ::FlushFileBuffers(handleOf(m_fd)) ? ERROR_SUCCESS : ::GetLastError();
    // The handle is released even when closing reports an error.
    if (!::CloseHandle(handleOf(std::exchange(m_fd, -1))) && error == ERROR_SUCCESS)
        error = ::GetLastError();
    // An existing file keeps its marks (hidden, system, archive); read-only
    // ones were refused at open.
    const DWORD found = ::GetFileAttributesW(native(m_finalPath).c_str());
    const DWORD kept = found == INVALID_FILE_ATTRIBUTES
                           ? 0
                           : found & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (error == ERROR_SUCCESS && kept != 0)
        ::SetFileAttributesW(native(m_tempPath).c_str(), kept);
    if (error == ERROR_SUCCESS && !::MoveFileExW(native(m_tempPath).c_str(), native(m_finalPath).c_str(),
                                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ::GetLastError();
    return static_cast<int>(error);
}
