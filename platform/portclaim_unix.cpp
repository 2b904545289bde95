#include "platform/portclaim.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Where the system keeps the locks of its serial devices; the temporary
// directory where there is none we may write.
QString lockDirectory()
{
    for (const char* candidate : {"/run/lock", "/var/lock"}) {
        if (::access(candidate, W_OK | X_OK) == 0)
            return QString::fromLatin1(candidate);
    }
    return QDir::tempPath();
}

bool deviceNumber(const QString& device, dev_t* number)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(device).constData(), &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    *number = status.st_rdev;
    return true;
}

// The process named in a lock file, for the operator.
QString holderOf(int fd)
{
    char text[32] = {};
    const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
    const QByteArray pid = QByteArray(text, size > 0 ? int(size) : 0).trimmed();
    return pid.isEmpty() ? QStringLiteral("another job of this tool")
                         : QStringLiteral("another job of this tool (process %1)").arg(QLatin1String(pid));
}

// A lock file still reached by its name: its last holder may have removed
// it between our open and our lock.
bool stillNamed(int fd, const QByteArray& path)
{
    struct stat opened = {}, named = {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

QString PortClaim::lockFilePath(const QString& device)
{
    dev_t number = 0;
    if (!deviceNumber(device, &number))
        return QString();
    return QStringLiteral("%1/LCK.quorvell.%2.%3").arg(lockDirectory()).arg(major(number)).arg(minor(number));
}

bool PortClaim::take(const QString& device, QString* reason)
{
    release();
    const QString path = lockFilePath(device);
    if (path.isEmpty())
        return true;
    const QByteArray encoded = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3 && m_lockFile < 0; ++attempt) {
        int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Another user's file, left by a killed job: locking needs no write.
        if (fd < 0 && errno == EACCES)
            fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            break; // no file to be had: the lock of the open device still holds
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            *reason = QStringLiteral("it is in use by %1.").arg(holderOf(fd));
            ::close(fd);
            return false;
        }
        if (!stillNamed(fd, encoded)) {
            ::close(fd);
            continue;
        }
        // A file whose lock we got is ours, also when a killed holder left
        // it: its number goes.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
        }
        m_lockFile = fd;
        m_lockFilePath = path;
    }
    m_claimed = device;
    return true;
}

bool PortClaim::lockOpenDevice(qintptr descriptor, QString* reason)
{
    // The lock of the open file, released with its close.
    if (::flock(int(descriptor), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return true;
    *reason = QStringLiteral("it is in use by another program, which has locked it.");
    return false;
}

void PortClaim::release()
{
    if (m_lockFile >= 0) {
        // Removed while still locked, so no one takes the file in between.
        ::unlink(QFile::encodeName(m_lockFilePath).constData());
        ::close(int(m_lockFile));
    }
    m_lockFile = -1;
    m_lockFilePath.clear();
    m_claimed.clear();
}
