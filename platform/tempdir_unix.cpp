/*
 * Creates or takes over a per-user directory below the system's temporary one. Owner and mode are
 * read and corrected through one descriptor, which is closed before any result is reported; the
 * outcomes are therefore kept in flags and saved error numbers, and turned into sentences
 * afterwards.
 */
#include "platform/tempdir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hands back the empty text that callers return as their own failure result; a null error just
// drops the sentence.
QString failure(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return QString();
}

} // namespace

QString PrivateTempDir(QString* error)
{
    const QString path = QDir::tempPath() + QStringLiteral("/quorvell-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(path);

    // EEXIST passes, since the directory normally remains from an earlier run; the umask can only
    // take bits away from 0700.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return failure(error, QStringLiteral("The working directory %1 cannot be created: %2.")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));

    // Examine the entry through a descriptor opened without following links,
    // so the checks and the tightening apply to the very directory we then use.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW and O_DIRECTORY make open fail with one of these for a link or another kind
        // of entry.
        if (errno == ELOOP || errno == ENOTDIR)
            return failure(error, QStringLiteral("The working directory %1 is not a directory (it may be a "
                                                 "link planted by another user); remove it and try again.")
                                      .arg(path));
        return failure(error, QStringLiteral("The working directory %1 cannot be examined: %2.")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat info = {};
    const bool examined = ::fstat(fd, &info) == 0;
    // Saved at once, because the later fchmod and close may overwrite errno; it has meaning only
    // when fstat failed.
    const int statError = errno;
    const bool ours = examined && info.st_uid == ::getuid();
    // The order of the terms matters: a directory that is not ours counts as done and is never
    // passed to fchmod. For our own, mode 0750 & 077 gives 050, so it is set to 0700.
    const bool tightened = !ours || (info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0;
    const int chmodError = errno;
    ::close(fd);

    // Must come before the owner test: a failed fstat also leaves ours false and would be reported
    // as a foreign directory.
    if (!examined)
        return failure(error, QStringLiteral("The working directory %1 cannot be examined: %2.")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(statError))));
    if (!ours)
        return failure(error, QStringLiteral("The working directory %1 belongs to another user; "
                                             "remove it and try again.")
                                  .arg(path));
    if (!tightened)
        return failure(error, QStringLiteral("The working directory %1 cannot be made private: %2.")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(chmodError))));
    return path + QLatin1Char('/');
}
