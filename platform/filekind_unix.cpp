#include "platform/filekind.h"

#include "platform/fileerror.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace {

FileKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::RegularFile;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISFIFO(mode))
        return FileKind::NamedPipe;
    if (S_ISCHR(mode))
        return FileKind::CharacterDevice;
    if (S_ISBLK(mode))
        return FileKind::BlockDevice;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}

} // namespace

FileKind KindOfFile(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(native.constData(), &info) == 0)
        return kindOfMode(info.st_mode);
    // Saved at once, because the lstat below may overwrite errno.
    const int statError = errno;
    if (statError == ENOENT) {
        // The name itself may exist as a link to nothing.
        struct stat link = {};
        // A missing folder on the way also gives ENOENT; lstat then fails as well, and the answer
        // is Missing.
        if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            return FileKind::DanglingLink;
        return FileKind::Missing;
    }
    // Other failures, such as EACCES for a folder on the way, leave the kind undecided.
    if (error)
        *error = FileError::fromErrno(statError, path);
    return FileKind::Unknown;
}

FileKind KindOfOpenFile(std::intptr_t file)
{
    struct stat info = {};
    if (::fstat(int(file), &info) != 0)
        return FileKind::Unknown;
    return kindOfMode(info.st_mode);
}
