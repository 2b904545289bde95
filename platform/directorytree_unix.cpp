#include "platform/directorytree.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDotOrDotDot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Empties the directory open as dirFd (the descriptor is taken over) and
// returns whether every entry went. All access is relative to descriptors
// opened without following links, so a directory swapped for a link while
// we work cannot lead us out of the tree.
bool emptyDirectory(int dirFd)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool everything = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        struct stat info = {};
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            everything = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int childFd =
                ::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool emptied = childFd >= 0 && emptyDirectory(childFd);
            if (!emptied || ::unlinkat(dirFd, entry->d_name, AT_REMOVEDIR) != 0)
                everything = false;
        } else if (::unlinkat(dirFd, entry->d_name, 0) != 0) {
            everything = false;
        }
    }
    ::closedir(dir);
    return everything;
}

} // namespace

bool DeleteDirectoryTree(const QString& path)
{
    QByteArray native = QFile::encodeName(path);
    // "dir/" would make the system resolve a link named dir; the entry
    // itself is what we examine.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    if (native.isEmpty())
        return false;

    struct stat info = {};
    if (::lstat(native.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        return S_ISLNK(info.st_mode) && ::unlink(native.constData()) == 0;

    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    emptyDirectory(fd);
    return ::rmdir(native.constData()) == 0;
}

void RemoveEmptyDirectory(const QString& path)
{
    ::rmdir(QFile::encodeName(path).constData());
}
