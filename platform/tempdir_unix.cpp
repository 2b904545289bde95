#include "platform/tempdir.h"

#include "platform/fileerror.h"

#include <QDir>
#include <QFile>

#include <mutex>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private directory that this process holds open for the rest of its run.
struct HeldDirectory
{
    dev_t device = 0;
    ino_t inode = 0;
    QString anchor; // the path through the descriptor, "/proc/self/fd/<n>/"
    QString path;   // the name it was made under, "<parent>/quorvell-<uid>/"
};

std::mutex heldMutex;
std::vector<HeldDirectory> heldDirectories;

const QString OwnFolderAdvice = QStringLiteral(
    "set TMPDIR to a directory of your own (for example: mkdir -m 700 ~/tmp; export TMPDIR=~/tmp)");

// Hands back the empty text that callers return as their own failure result; a null error just
// drops the sentence.
QString failure(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return QString();
}

QString shown(const QString& path)
{
    return FileError::displayName(path);
}

QString userName(uid_t uid)
{
    const struct passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromUtf8(entry->pw_name) : QString::number(uid);
}

// The directory that TMPDIR names, as an absolute path, or /tmp.
QString temporaryParent()
{
    const QString given = QFile::decodeName(qgetenv("TMPDIR"));
    if (given.isEmpty())
        return QStringLiteral("/tmp");
    return QDir::cleanPath(QDir::current().absoluteFilePath(given));
}

// Whether no user but this one and root can change the entries of the
// directory: it is theirs, and nobody else may write it unless its sticky
// bit keeps each entry to its owner.
QString parentRefusal(const QString& parent, const struct stat& info)
{
    if (info.st_uid != 0 && info.st_uid != ::getuid())
        return QStringLiteral("The temporary directory %1 belongs to user %2, who could swap the files that "
                              "this program works on; %3.")
            .arg(shown(parent), userName(info.st_uid), OwnFolderAdvice);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return QStringLiteral("The temporary directory %1 may be written by other users and is not sticky "
                              "(mode %2), so they could swap the files that this program works on; remove "
                              "their write permission (chmod go-w %1), or %3.")
            .arg(shown(parent), QString::number(info.st_mode & 07777, 8), OwnFolderAdvice);
    return QString();
}

// Opens the parent and checks it; -1 after setting *error.
int openParent(const QString& parent, QString* error)
{
    const int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        if (openError == ENOENT || openError == ENOTDIR) {
            const bool named = !qgetenv("TMPDIR").isEmpty();
            failure(error, named ? QStringLiteral("The temporary directory %1 that TMPDIR names does not "
                                                  "exist; create it (mkdir -m 700 %1), or %2.")
                                       .arg(shown(parent), OwnFolderAdvice)
                                 : QStringLiteral("The temporary directory %1 does not exist; %2.")
                                       .arg(shown(parent), OwnFolderAdvice));
        } else {
            failure(error, QStringLiteral("The temporary directory %1 cannot be opened: %2.")
                               .arg(shown(parent), FileError::systemMessage(openError)));
        }
        return -1;
    }
    struct stat info = {};
    const QString refusal = ::fstat(fd, &info) != 0 ? QStringLiteral("The temporary directory %1 cannot be "
                                                                     "examined: %2.")
                                                          .arg(shown(parent), FileError::systemMessage(errno))
                                                    : parentRefusal(parent, info);
    if (!refusal.isEmpty()) {
        ::close(fd);
        failure(error, refusal);
        return -1;
    }
    return fd;
}

// Makes (when missing), opens and checks the private directory inside the
// parent; -1 after setting *error.
int openPrivateDirectory(int parentFd, const QString& path, QString* error)
{
    const QByteArray name = QStringLiteral("quorvell-%1").arg(::getuid()).toUtf8();
    if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        failure(error, QStringLiteral("The working directory %1 cannot be created: %2.")
                           .arg(shown(path), FileError::systemMessage(errno)));
        return -1;
    }
    // The checks and the tightening apply to the very directory that the
    // descriptor then holds.
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            failure(error, QStringLiteral("The working directory %1 is not a directory (it may be a link "
                                          "planted by another user); remove it (rm %1), or %2.")
                               .arg(shown(path), OwnFolderAdvice));
        else
            failure(error, QStringLiteral("The working directory %1 cannot be examined: %2.")
                               .arg(shown(path), FileError::systemMessage(errno)));
        return -1;
    }
    struct stat info = {};
    QString refusal;
    if (::fstat(fd, &info) != 0)
        refusal = QStringLiteral("The working directory %1 cannot be examined: %2.")
                      .arg(shown(path), FileError::systemMessage(errno));
    else if (info.st_uid != ::getuid())
        refusal = QStringLiteral("The working directory %1 belongs to another user (%2); that user or the "
                                 "administrator must remove it (rm -r %1), or %3.")
                      .arg(shown(path), userName(info.st_uid), OwnFolderAdvice);
    else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        refusal = QStringLiteral("The working directory %1 cannot be made private: %2.")
                      .arg(shown(path), FileError::systemMessage(errno));
    if (!refusal.isEmpty()) {
        ::close(fd);
        failure(error, refusal);
        return -1;
    }
    return fd;
}

// The path through the descriptor, or the directory's own path where the
// system offers no such path (no /proc mounted).
QString anchorOf(int fd, const struct stat& info, const QString& path)
{
    const QString anchor = QStringLiteral("/proc/self/fd/%1/").arg(fd);
    struct stat reached = {};
    if (::stat(QFile::encodeName(anchor).constData(), &reached) == 0 && reached.st_dev == info.st_dev &&
        reached.st_ino == info.st_ino)
        return anchor;
    return path;
}

} // namespace

QString PrivateTempDir(QString* error)
{
    const QString parent = temporaryParent();
    const QString path = QDir(parent).filePath(QStringLiteral("quorvell-%1").arg(::getuid()));
    const int parentFd = openParent(parent, error);
    if (parentFd < 0)
        return QString();
    const int fd = openPrivateDirectory(parentFd, path, error);
    ::close(parentFd);
    if (fd < 0)
        return QString();

    struct stat info = {};
    ::fstat(fd, &info);
    const std::lock_guard lock(heldMutex);
    for (const HeldDirectory& held : heldDirectories) {
        if (held.device == info.st_dev && held.inode == info.st_ino) {
            ::close(fd);
            return held.anchor;
        }
    }
    // Never closed: paths through it stay valid for the whole run.
    const QString dir = path + QLatin1Char('/');
    heldDirectories.push_back({info.st_dev, info.st_ino, anchorOf(fd, info, dir), dir});
    return heldDirectories.back().anchor;
}

QString TempDirShownPath(const QString& path)
{
    const std::lock_guard lock(heldMutex);
    for (const HeldDirectory& held : heldDirectories) {
        if (path.startsWith(held.anchor))
            return held.path + path.sliced(held.anchor.size());
    }
    return path;
}
