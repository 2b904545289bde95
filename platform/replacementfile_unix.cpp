#include "platform/replacementfile.h"

#include "platform/fileerror.h"
#include "platform/filekind.h"
#include "platform/writeall_unix.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The folder part and the name part of a native path; a name without a
// folder lies in the current one.
void splitPath(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
    const qsizetype slash = path.lastIndexOf('/');
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
}

// A fresh temporary name beside name: "<name>.<6 letters>.part", shortened
// so that it stays within the system's limit for one name.
QByteArray temporaryName(const QByteArray& name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(".XXXXXX.part");
    for (int i = 1; i <= 6; ++i)
        suffix[i] = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return name.left(NAME_MAX - suffix.size()) + suffix;
}

bool syncFd(int fd)
{
    while (::fsync(fd) != 0) {
        // Some file systems cannot sync a folder; that is no failure.
        if (errno == EINVAL || errno == EROFS)
            return true;
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

const int ReplacementFile::NotOpenError = EBADF;

void ReplacementFile::closeTemporary()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void ReplacementFile::removeTemporary()
{
    if (m_dirFd >= 0 && !m_tempName.isEmpty())
        ::unlinkat(m_dirFd, m_tempName.constData(), 0);
}

void ReplacementFile::closeAll()
{
    closeTemporary();
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_dirFd = -1;
    m_tempName.clear();
}

bool ReplacementFile::open(const QString& target)
{
    discard();
    m_target = target;
    m_error.clear();
    QByteArray path = QFile::encodeName(target);

    // What the name stands for, links followed by the system.
    FileKind kind = FileKind::Unknown;
    m_error = RefusalUnlessFile(target, &kind);
    if (!m_error.isEmpty())
        return false;
    mode_t keptMode = 0;
    if (kind == FileKind::RegularFile) {
        // The file the name leads to, as the system resolves it (under its
        // rules for links in shared folders); its folder gets the new file.
        const int found = ::open(path.constData(), O_PATH | O_CLOEXEC);
        struct stat info = {};
        if (found < 0 || ::fstat(found, &info) != 0) {
            const int error = errno;
            if (found >= 0)
                ::close(found);
            return fail(error);
        }
        char resolved[PATH_MAX] = {};
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(found);
        const ssize_t length = ::readlink(self.constData(), resolved, sizeof resolved - 1);
        const int readlinkError = errno;
        ::close(found);
        if (!S_ISREG(info.st_mode)) {
            m_error = FileError::text(FileError::Cause::NotRegularFile, target);
            return false;
        }
        if (length <= 0)
            return fail(readlinkError);
        path = QByteArray(resolved, length);
        keptMode = info.st_mode & 07777;
        // Replacing a file is writing it: one this user may not write stays.
        if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0)
            return fail(errno);
    }

    QByteArray folder;
    splitPath(path, &folder, &m_finalName);
    if (m_finalName.isEmpty() || m_finalName == "." || m_finalName == "..")
        return fail(EINVAL);
    m_dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        return fail(errno);
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_tempName = temporaryName(m_finalName);
        m_fd = ::openat(m_dirFd, m_tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        const int error = errno;
        closeAll();
        return fail(error);
    }
    if (kind == FileKind::RegularFile)
        ::fchmod(m_fd, keptMode); // a file system without modes keeps its own
    return true;
}

bool ReplacementFile::write(const void* data, std::int64_t size)
{
    const int error = m_fd < 0 ? NotOpenError : WriteAll(m_fd, data, size);
    return error == 0 || fail(error);
}

int ReplacementFile::moveIntoPlace()
{
    int error = syncFd(m_fd) ? 0 : errno;
    // The descriptor is released even when close reports an error.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR && error == 0)
        error = errno;
    if (error == 0 && ::renameat(m_dirFd, m_tempName.constData(), m_dirFd, m_finalName.constData()) != 0)
        error = errno;
    if (error != 0)
        return error;
    // The new name itself goes to storage, so that a power loss does not
    // bring the old file back. The rename has happened and the bytes are
    // on storage already, so a folder that cannot be synced is no failure:
    // reporting one would say the target was left as it was.
    syncFd(m_dirFd);
    return 0;
}
