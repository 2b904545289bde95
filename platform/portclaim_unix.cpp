#include "platform/portclaim.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Lock files live in a folder that every user may write (sticky, as
// /run/lock is), so another user can put anything at a lock's name. A name
// is therefore opened without following a link and without waiting (a
// named pipe there would keep open() waiting for a writer), and only a
// regular file with one name, of this user or of root, counts as a lock;
// anything else is refused, never truncated, and what a lock file says is
// shown as plain text.
namespace {

// Seconds after which a lock file that still names no process is taken for
// no lock.
constexpr int SettledSeconds = 2;

// The flags of every open of a lock name.
constexpr int LockOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

QString userName(uid_t uid)
{
    const struct passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromUtf8(entry->pw_name) : QString::number(uid);
}

// The first line of what a lock file says, at most a few dozen bytes.
QByteArray firstLine(int fd)
{
    char text[64] = {};
    const ssize_t size = ::pread(fd, text, sizeof text - 1, 0);
    QByteArray line(text, size > 0 ? int(size) : 0);
    const qsizetype end = line.indexOf('\n');
    return (end >= 0 ? line.first(end) : line).trimmed();
}

std::optional<qint64> processNumber(const QByteArray& text)
{
    bool ok = false;
    const qint64 pid = text.toLongLong(&ok);
    return ok && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

// The process named in a lock file, for the operator: a number, or the
// file's text as plain text with its control characters escaped.
QString holderOf(int fd)
{
    const QByteArray text = firstLine(fd);
    if (text.isEmpty())
        return QStringLiteral("another job of this tool");
    if (const std::optional<qint64> pid = processNumber(text))
        return QStringLiteral("another job of this tool (process %1)").arg(*pid);
    return QStringLiteral("another job of this tool (its lock file says \"%1\")")
        .arg(FileError::escapedControls(QString::fromUtf8(text)));
}

// Why what stands at a lock's name is not a lock that this process may
// take; empty when it is one: a regular file with one name, of this user
// or of root.
QString plantedReason(int fd, const QString& path)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return FileError::fromErrno(errno, path);
    QString what;
    if (!S_ISREG(info.st_mode))
        what = FileKindText(KindOfOpenFile(fd));
    else if (info.st_nlink != 1)
        what = QStringLiteral("a file with %1 names (hard links)").arg(info.st_nlink);
    else if (info.st_uid != ::getuid() && info.st_uid != 0)
        return QStringLiteral(
                   "its lock file %1 belongs to user %2: a job of that user holds the port, or the "
                   "file was planted; it is not taken over. When no job of theirs runs, that user "
                   "or the administrator must remove it.")
            .arg(FileError::displayName(path), userName(info.st_uid));
    else
        return QString();
    return QStringLiteral(
               "its lock file %1 is %2, not a lock file (it may have been planted); it is not used. "
               "Remove it (as its owner or the administrator) and try again.")
        .arg(FileError::displayName(path), what);
}

// The refusal of a lock name that cannot be opened as a lock file: a link,
// a directory, a named pipe or a socket; empty when the name holds a
// regular file or nothing (a lock directory that this user may not write).
QString unopenableReason(const QString& path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return QString();
    if (S_ISLNK(info.st_mode))
        return QStringLiteral(
                   "its lock file %1 is a link, not a lock file (it may have been planted); it is not "
                   "followed. Remove it (as its owner or the administrator) and try again.")
            .arg(FileError::displayName(path));
    return QStringLiteral("its lock file %1 is %2, not a lock file (it may have been planted); it is not "
                          "used. Remove it (as its owner or the administrator) and try again.")
        .arg(FileError::displayName(path), FileKindText(KindOfFile(path)));
}

// A lock file still reached by its name: its last holder may have removed
// it between our open and our lock.
bool stillNamed(int fd, const QByteArray& path)
{
    struct stat opened = {}, named = {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool processRuns(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The lock that Qt's serial port takes itself when it opens a device (a
// QLockFile named "LCK..<device>" in the first of its lock folders where it
// may keep one). Qt waits half a minute before it takes an empty one
// (which names no process) for stale, and never can when the file is
// another user's, so an empty file planted there would hold the port.
QString serialLockPath(const QString& device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QStringList folders = {QStringLiteral("/var/lock"),
                                 QStringLiteral("/etc/locks"),
                                 QStringLiteral("/var/spool/locks"),
                                 QStringLiteral("/var/spool/uucp"),
                                 QStringLiteral("/tmp"),
                                 QStringLiteral("/var/tmp"),
                                 QStringLiteral("/var/lock/lockdev"),
                                 QStringLiteral("/run/lock"),
                                 QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    for (const QString& folder : folders) {
        const QByteArray native = QFile::encodeName(folder);
        const QString path = folder + QStringLiteral("/LCK..") + name;
        if (::access(native.constData(), R_OK) == 0 &&
            (::access(QFile::encodeName(path).constData(), F_OK) == 0 ||
             ::access(native.constData(), W_OK) == 0))
            return path;
    }
    return QString();
}

// Looks at Qt's own lock of the device before Qt's open does: something
// other than a lock file there is refused (Qt would wait on a pipe); a
// lock that no process holds and that names no running process is removed
// when it is ours, and refused, naming its owner, when it cannot be. A
// lock that a process holds is left to Qt's open, which tells it.
QString clearStaleSerialLock(const QString& device)
{
    const QString path = serialLockPath(device);
    if (path.isEmpty())
        return QString();
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | LockOpenFlags);
    if (fd < 0)
        return unopenableReason(path);
    QString reason;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        reason = plantedReason(fd, path);
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const std::optional<qint64> pid = processNumber(firstLine(fd));
        // A program writes its number right after it makes the file; one
        // that has stayed empty for a while is no lock being taken.
        const bool settled = std::time(nullptr) - info.st_mtime >= SettledSeconds;
        const bool stale = pid ? !processRuns(*pid) : settled;
        if (stale && ::unlink(encoded.constData()) != 0)
            reason =
                QStringLiteral("its serial lock file %1 names no running program and belongs to user %2, "
                               "so it cannot be taken over (it may have been planted); that user or the "
                               "administrator must remove it.")
                    .arg(FileError::displayName(path), userName(info.st_uid));
    }
    ::close(fd);
    return reason;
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
        int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | LockOpenFlags, 0644);
        // A file of root's, left by a killed job: locking needs no write.
        if (fd < 0 && errno == EACCES)
            fd = ::open(encoded.constData(), O_RDONLY | LockOpenFlags);
        if (fd < 0) {
            *reason = unopenableReason(path);
            if (!reason->isEmpty())
                return false;
            break; // no file to be had: the lock of the open device still holds
        }
        *reason = plantedReason(fd, path);
        if (!reason->isEmpty()) {
            ::close(fd);
            return false;
        }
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
        // it: its text becomes ours.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
        }
        m_lockFile = fd;
        m_lockFilePath = path;
    }
    *reason = clearStaleSerialLock(device);
    if (!reason->isEmpty()) {
        release();
        return false;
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
