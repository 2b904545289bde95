#include "platform/plainfile.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"
#include "platform/writeall_unix.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One system call moves at most this much, so that sizes never overflow
// ssize_t and an interrupted call loses little.
constexpr std::int64_t MaxTransfer = 1 << 30;

int openFlags(PlainFile::Mode mode)
{
    switch (mode) {
    case PlainFile::Mode::Read: return O_RDONLY | O_NOCTTY;
    // The kind is checked before the open; should the name change in
    // between, a named pipe still opens at once (it would wait for a writer)
    // and a terminal never becomes ours, and either is refused below.
    case PlainFile::Mode::ReadRegularFile: return O_RDONLY | O_NONBLOCK | O_NOCTTY;
    case PlainFile::Mode::CreateOrTruncate: return O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    case PlainFile::Mode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    }
    return O_RDONLY;
}

bool failWith(QString* error, int errorNumber, const QString& path)
{
    if (error)
        *error = FileError::fromErrno(errorNumber, path);
    return false;
}

bool failWithText(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Takes the append lock of the open file, waiting at most
// AppendLockPatienceMs for another writer. A file system without locks
// leaves the file unlocked: the line is still written in one piece.
bool lockForAppend(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AppendLockPatienceMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return errno != EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether the file's last byte is something other than a line end.
bool endsInFragment(int fd, off_t length)
{
    char last = '\n';
    return length > 0 && ::pread(fd, &last, 1, length - 1) == 1 && last != '\n';
}

} // namespace

PlainFile::~PlainFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PlainFile::openNative(Mode mode)
{
    const QByteArray native = QFile::encodeName(m_path);
    do {
        m_fd = ::open(native.constData(), openFlags(mode) | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        return fail(errno);
    if (mode == Mode::Read || mode == Mode::ReadRegularFile) {
        // A directory opens for reading but cannot be read as a file.
        struct stat info = {};
        const bool known = ::fstat(m_fd, &info) == 0;
        const int error = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
        const bool irregular = known && mode == Mode::ReadRegularFile && !S_ISREG(info.st_mode);
        if (error != 0 || irregular) {
            ::close(m_fd);
            m_fd = -1;
            if (irregular) {
                m_error = FileError::text(FileError::Cause::NotRegularFile, m_path);
                return false;
            }
            return fail(error);
        }
        if (mode == Mode::ReadRegularFile)
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    }
    return true;
}

std::int64_t PlainFile::size()
{
    struct stat info = {};
    if (::fstat(m_fd, &info) != 0) {
        fail(errno);
        return -1;
    }
    return info.st_size;
}

bool PlainFile::seek(std::int64_t offset)
{
    if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return fail(errno);
    return true;
}

bool PlainFile::read(void* buffer, std::int64_t size, std::int64_t* done)
{
    *done = 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, static_cast<std::size_t>(std::min(size, MaxTransfer)));
        if (n >= 0) {
            *done = n;
            return true;
        }
        if (errno != EINTR)
            return fail(errno);
    }
}

bool PlainFile::write(const void* data, std::int64_t size)
{
    const int error = WriteAll(m_fd, data, size);
    return error == 0 || fail(error);
}

bool PlainFile::times(FileTimes* out)
{
    struct stat info = {};
    if (::fstat(m_fd, &info) != 0)
        return fail(errno);
    out->access = {info.st_atim.tv_sec, info.st_atim.tv_nsec};
    out->modification = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    return true;
}

bool PlainFile::setTimes(const FileTimes& times)
{
    const struct timespec values[2] = {
        {static_cast<time_t>(times.access.seconds), static_cast<long>(times.access.nanoseconds)},
        {static_cast<time_t>(times.modification.seconds), static_cast<long>(times.modification.nanoseconds)},
    };
    if (::futimens(m_fd, values) != 0)
        return fail(errno);
    return true;
}

bool PlainFile::close()
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    m_fd = -1;
    // The descriptor is released even when close reports an error, so it
    // must not be retried.
    if (::close(fd) != 0 && errno != EINTR)
        return fail(errno);
    return true;
}

bool PlainFile::syncAndClose()
{
    if (m_fd < 0)
        return true;
    int syncError = 0;
    while (::fsync(m_fd) != 0) {
        if (errno != EINTR) {
            syncError = errno;
            break;
        }
    }
    // Pipes and terminals cannot be synced; that is no failure of theirs.
    if (syncError == EINVAL || syncError == EROFS)
        syncError = 0;
    const bool closed = close();
    if (syncError != 0)
        return fail(syncError);
    return closed;
}

bool RemoveFile(const QString& path, QString* error)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return failWith(error, errno, path);
    return true;
}

bool RenameFile(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return failWith(error, errno, from);
    return true;
}

bool AppendToFile(const QString& path, const QByteArray& data, QString* error)
{
    // Looked at before it is opened, since opening a device can act on it;
    // then opened without following a link at the name and without waiting
    // for a named pipe's reader, and what opened is looked at again.
    const QString refusal = RefusalUnlessFile(path);
    if (!refusal.isEmpty())
        return failWithText(error, refusal);
    const QByteArray native = QFile::encodeName(path);
    constexpr int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    // Read access only serves the look at the last byte; a file this user
    // may only write is appended to all the same.
    int fd = ::open(native.constData(), O_RDWR | flags, 0644);
    if (fd < 0 && errno == EACCES)
        fd = ::open(native.constData(), O_WRONLY | flags, 0644);
    if (fd < 0) {
        const int openError = errno;
        if (openError == ELOOP)
            return failWithText(error, FileError::notRegularFile(FileKind::Link, path));
        if (openError == ENXIO) // a named pipe without a reader, a socket
            return failWithText(error, FileError::notRegularFile(KindOfFile(path), path));
        return failWith(error, openError, path);
    }
    const FileKind kind = KindOfOpenFile(fd);
    if (kind != FileKind::RegularFile) {
        const int kindError = errno;
        ::close(fd);
        return kind == FileKind::Unknown ? failWith(error, kindError, path)
                                         : failWithText(error, FileError::notRegularFile(kind, path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Other writers take the same lock, so their lines stand whole between
    // ours and the length read here stays the file's until we are done.
    if (!lockForAppend(fd)) {
        ::close(fd);
        return failWithText(error, AppendLockedText(path));
    }
    struct stat info = {};
    const off_t before = ::fstat(fd, &info) == 0 ? info.st_size : 0;

    QByteArray bytes = data;
    if (endsInFragment(fd, before))
        bytes.prepend('\n');
    int failure = WriteAll(fd, bytes.constData(), bytes.size());
    if (failure == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        failure = errno;
    // What the system took of a line it did not take whole goes again.
    if (failure != 0 && ::ftruncate(fd, before) == 0)
        ::fsync(fd);
    ::flock(fd, LOCK_UN);
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0)
        return failWith(error, failure, path);
    return true;
}

bool LinkOrCopyFile(const QString& source, const QString& target, QString* error)
{
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0 ||
        QFile::copy(source, target))
        return true;
    return failWith(error, errno, target);
}

bool MakeExecutableByOwner(const QString& path, QString* error)
{
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        return failWith(error, errno, path);
    return true;
}

bool MayWrite(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}
