#include "platform/plainfile.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"
#include "platform/writeall_win.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <chrono>

#include <windows.h>

// Paths go to the wide functions as UTF-16, never through the ANSI code page.
namespace {

// One read moves at most this much, so that sizes fit the call's DWORD.
constexpr std::int64_t MaxTransfer = 1 << 30;

// Seconds between 1601-01-01, where file times count from, and 1970-01-01.
constexpr std::int64_t EpochDifferenceSeconds = 11644473600LL;

HANDLE handleOf(std::intptr_t fd)
{
    return reinterpret_cast<HANDLE>(fd);
}

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool failWith(QString* error, DWORD code, const QString& path)
{
    if (error)
        *error = FileError::fromSystemError(static_cast<int>(code), path);
    return false;
}

FileTime fromFiletime(const FILETIME& time)
{
    const std::int64_t ticks =
        std::int64_t(ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart);
    const std::int64_t seconds = ticks / 10000000 - EpochDifferenceSeconds;
    return {seconds, (ticks % 10000000) * 100};
}

FILETIME toFiletime(const FileTime& time)
{
    ULARGE_INTEGER ticks;
    ticks.QuadPart =
        std::uint64_t((time.seconds + EpochDifferenceSeconds) * 10000000 + time.nanoseconds / 100);
    return FILETIME{ticks.LowPart, ticks.HighPart};
}

// A name that stands for a link (a symbolic link, a junction, a mount
// point): the reparse points that lead elsewhere.
bool isLink(const BY_HANDLE_FILE_INFORMATION& info, HANDLE handle)
{
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return true;
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Whether the file's last byte is something other than a line end (a
// handle without read access tells nothing, and nothing is added).
bool endsInFragment(HANDLE handle, std::int64_t length)
{
    if (length <= 0)
        return false;
    OVERLAPPED at = {};
    at.Offset = DWORD(std::uint64_t(length - 1) & 0xFFFFFFFFu);
    at.OffsetHigh = DWORD(std::uint64_t(length - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    return ::ReadFile(handle, &last, 1, &got, &at) && got == 1 && last != '\n';
}

// Takes the append lock of the open file, waiting at most
// AppendLockPatienceMs for another writer; *locked tells whether the lock
// is held (a file system without locks leaves the file unlocked, and the
// line is still written in one piece).
bool lockForAppend(HANDLE handle, OVERLAPPED* whole, bool* locked)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AppendLockPatienceMs);
    for (;;) {
        *locked = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                               MAXDWORD, whole);
        if (*locked)
            return true;
        if (::GetLastError() != ERROR_LOCK_VIOLATION)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::Sleep(10);
    }
}

} // namespace

PlainFile::~PlainFile()
{
    if (m_fd >= 0)
        ::CloseHandle(handleOf(m_fd));
}

bool PlainFile::openNative(Mode mode)
{
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    // Readers let others read, write and rename the file meanwhile, as on
    // Linux; writers let others read.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // A link is never followed where we create or check a file: what we open
    // is the name itself, and a link found there is refused below.
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
    case Mode::Read: break;
    case Mode::ReadRegularFile: flags |= FILE_FLAG_OPEN_REPARSE_POINT; break;
    case Mode::CreateOrTruncate:
        access = GENERIC_WRITE;
        disposition = OPEN_ALWAYS; // truncated once it is known not to be a link
        share = FILE_SHARE_READ;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
    case Mode::CreateNew:
        access = GENERIC_WRITE;
        disposition = CREATE_NEW;
        share = FILE_SHARE_READ;
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
    }
    const HANDLE handle =
        ::CreateFileW(nativePath(m_path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(FileError::lastSystemError());
    m_fd = reinterpret_cast<std::intptr_t>(handle);

    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(handle, &info)) {
        const int code = FileError::lastSystemError();
        close();
        return fail(code);
    }
    const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
    const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = isLink(info, handle);
    const bool refused = mode == Mode::Read ? directory : (!disk || directory || link);
    if (refused) {
        ::CloseHandle(handle);
        m_fd = -1;
        if (mode == Mode::Read || mode == Mode::ReadRegularFile) {
            m_error = mode == Mode::Read ? FileError::text(FileError::Cause::AccessDenied, m_path)
                                         : FileError::text(FileError::Cause::NotRegularFile, m_path);
        } else {
            // A name that is a link, a device or a directory is not ours to
            // write through.
            m_error =
                FileError::text(link ? FileError::Cause::BadPath : FileError::Cause::AccessDenied, m_path);
        }
        return false;
    }
    if (mode == Mode::CreateOrTruncate && !::SetEndOfFile(handle))
        return fail(FileError::lastSystemError());
    return true;
}

std::int64_t PlainFile::size()
{
    LARGE_INTEGER length = {};
    if (!::GetFileSizeEx(handleOf(m_fd), &length)) {
        fail(FileError::lastSystemError());
        return -1;
    }
    return length.QuadPart;
}

bool PlainFile::seek(std::int64_t offset)
{
    LARGE_INTEGER position;
    position.QuadPart = offset;
    if (!::SetFilePointerEx(handleOf(m_fd), position, nullptr, FILE_BEGIN))
        return fail(FileError::lastSystemError());
    return true;
}

bool PlainFile::read(void* buffer, std::int64_t size, std::int64_t* done)
{
    DWORD got = 0;
    *done = 0;
    if (!::ReadFile(handleOf(m_fd), buffer, static_cast<DWORD>(std::min(size, MaxTransfer)), &got, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE)
            return true;
        return fail(static_cast<int>(code));
    }
    *done = got;
    return true;
}

bool PlainFile::write(const void* data, std::int64_t size)
{
    const DWORD error = WriteAll(handleOf(m_fd), data, size);
    return error == ERROR_SUCCESS || fail(static_cast<int>(error));
}

bool PlainFile::times(FileTimes* out)
{
    FILETIME access = {};
    FILETIME modification = {};
    if (!::GetFileTime(handleOf(m_fd), nullptr, &access, &modification))
        return fail(FileError::lastSystemError());
    out->access = fromFiletime(access);
    out->modification = fromFiletime(modification);
    return true;
}

bool PlainFile::setTimes(const FileTimes& times)
{
    const FILETIME access = toFiletime(times.access);
    const FILETIME modification = toFiletime(times.modification);
    if (!::SetFileTime(handleOf(m_fd), nullptr, &access, &modification))
        return fail(FileError::lastSystemError());
    return true;
}

bool PlainFile::close()
{
    if (m_fd < 0)
        return true;
    const HANDLE handle = handleOf(m_fd);
    m_fd = -1;
    if (!::CloseHandle(handle))
        return fail(FileError::lastSystemError());
    return true;
}

bool PlainFile::syncAndClose()
{
    if (m_fd < 0)
        return true;
    const bool synced = ::FlushFileBuffers(handleOf(m_fd)) != 0;
    const int syncError = synced ? 0 : FileError::lastSystemError();
    const bool closed = close();
    if (!synced)
        return fail(syncError);
    return closed;
}

bool RemoveFile(const QString& path, QString* error)
{
    // DeleteFileW removes a link to a file as the link; a link to a
    // directory is removed as a directory entry.
    const std::wstring native = nativePath(path);
    if (::DeleteFileW(native.c_str()))
        return true;
    const DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && ::RemoveDirectoryW(native.c_str()))
        return true;
    return failWith(error, code, path);
}

bool RenameFile(const QString& from, const QString& to, QString* error)
{
    if (!::MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failWith(error, ::GetLastError(), from);
    return true;
}

bool AppendToFile(const QString& path, const QByteArray& data, QString* error)
{
    // Read access serves only the look at the last byte, and write access
    // (rather than append only) the cut-back; a file this user may only
    // append to is appended to all the same.
    // Looked at by its name before it is opened (a device's name is never
    // opened), then opened as itself, a reparse point not followed, and
    // what opened is looked at again.
    const QString refusal = RefusalUnlessFile(path);
    if (!refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return false;
    }
    const std::wstring name = nativePath(path);
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                                  flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        handle = ::CreateFileW(name.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, share, nullptr, OPEN_ALWAYS,
                               flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failWith(error, ::GetLastError(), path);
    const FileKind kind = KindOfOpenFile(reinterpret_cast<std::intptr_t>(handle));
    if (kind != FileKind::RegularFile) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        if (kind == FileKind::Unknown)
            return failWith(error, code, path);
        if (error)
            *error = FileError::notRegularFile(kind, path);
        return false;
    }
    // Other writers take the same lock, so their lines stand whole between
    // ours and the length read here stays the file's until we are done.
    OVERLAPPED whole = {};
    bool locked = false;
    if (!lockForAppend(handle, &whole, &locked)) {
        ::CloseHandle(handle);
        if (error)
            *error = AppendLockedText(path);
        return false;
    }
    LARGE_INTEGER before = {};
    const bool disk = ::GetFileSizeEx(handle, &before);

    QByteArray bytes = data;
    if (disk && endsInFragment(handle, before.QuadPart))
        bytes.prepend('\n');
    DWORD failure = ERROR_SUCCESS;
    const LARGE_INTEGER none = {};
    if (disk && !::SetFilePointerEx(handle, none, nullptr, FILE_END))
        failure = ::GetLastError();
    if (failure == ERROR_SUCCESS)
        failure = WriteAll(handle, bytes.constData(), bytes.size());
    // A device (NUL, a console) has no storage to reach.
    if (failure == ERROR_SUCCESS && disk && !::FlushFileBuffers(handle))
        failure = ::GetLastError();
    // What the system took of a line it did not take whole goes again.
    if (failure != ERROR_SUCCESS && disk && ::SetFilePointerEx(handle, before, nullptr, FILE_BEGIN) &&
        ::SetEndOfFile(handle))
        ::FlushFileBuffers(handle);
    if (locked)
        ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    if (!::CloseHandle(handle) && failure == ERROR_SUCCESS)
        failure = ::GetLastError();
    if (failure != ERROR_SUCCESS)
        return failWith(error, failure, path);
    return true;
}

bool LinkOrCopyFile(const QString& source, const QString& target, QString* error)
{
    if (::CreateHardLinkW(nativePath(target).c_str(), nativePath(source).c_str(), nullptr))
        return true;
    if (::CopyFileW(nativePath(source).c_str(), nativePath(target).c_str(), TRUE))
        return true;
    return failWith(error, ::GetLastError(), target);
}

// Windows runs any file that it can read as a program; the user's own
// temporary folder is already closed to other users.
bool MakeExecutableByOwner(const QString&, QString*)
{
    return true;
}

bool MayWrite(const QString& path)
{
    const std::wstring native = nativePath(path);
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    // A folder's read-only mark says nothing; whether a file can be made in
    // it is what counts (Program Files refuses ordinary users).
    const std::wstring probe =
        native + L"\\" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdWString() + L".tmp";
    const HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}
