/*
 * Creates a per-user directory below the system's temporary one, or takes over an existing one
 * after checking it. The checks run in order, type, then owner, then mode, and the first that
 * fails ends the call with its own sentence.
 */
#include "platform/tempdir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the empty text that signals failure, so that a check can report and leave in one
// statement; error may be null.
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

    // An existing entry is no failure here, but nothing is known about it yet, so it goes through
    // the checks below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return failure(error, QStringLiteral("The working directory %1 cannot be created: %2.")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));

    struct stat info = {};
    // lstat describes a link itself, not what it leads to, so a link fails the directory test that
    // follows.
    if (::lstat(native.constData(), &info) != 0)
        return failure(error, QStringLiteral("The working directory %1 cannot be examined: %2.")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISDIR(info.st_mode))
        return failure(error, QStringLiteral("The working directory %1 is not a directory (it may be a "
                                             "link planted by another user); remove it and try again.")
                                  .arg(path));
    if (info.st_uid != ::getuid())
        return failure(error, QStringLiteral("The working directory %1 belongs to another user; "
                                             "remove it and try again.")
                                  .arg(path));
    // Any group or other bit counts: 0755 & 077 is 055, so the mode becomes 0700, while 0700 gives
    // 0 and is left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return failure(error, QStringLiteral("The working directory %1 cannot be made private: %2.")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return path + QLatin1Char('/');
}
