#include "platform/lockedappend.h"

#include "platform/fileerror.h"
#include "platform/writeall_unix.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the file's last byte is something other than a line end.
bool endsInFragment(int fd, off_t length)
{
    char last = '\n';
    return length > 0 && ::pread(fd, &last, 1, length - 1) == 1 && last != '\n';
}

} // namespace

bool AppendWholeLine(const QString& path, const QByteArray& line, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    constexpr int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY;
    // Read access only serves the look at the last byte; a file this user
    // may only write is appended to all the same.
    int fd = ::open(native.constData(), O_RDWR | flags, 0644);
    if (fd < 0 && errno == EACCES)
        fd = ::open(native.constData(), O_WRONLY | flags, 0644);
    if (fd < 0) {
        *error = FileError::fromErrno(errno, path);
        return false;
    }
    // Other writers take the same lock, so their lines stand whole between
    // ours and the length read here stays the file's until we are done.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat info = {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const off_t before = regular ? info.st_size : 0;

    QByteArray bytes = line;
    if (regular && endsInFragment(fd, before))
        bytes.prepend('\n');
    int failure = WriteAll(fd, bytes.constData(), bytes.size());
    if (failure == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        failure = errno;
    // What the system took of a line it did not take whole goes again.
    if (failure != 0 && regular && ::ftruncate(fd, before) == 0)
        ::fsync(fd);
    ::flock(fd, LOCK_UN);
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure != 0) {
        *error = FileError::fromErrno(failure, path);
        return false;
    }
    return true;
}
