/*
 * Reads whole files and replaces a file by a longer version of itself, using POSIX calls. A
 * replacement flows from the opened original through a 64 KiB buffer into a temporary file in the
 * same directory, which gets the tail, the owner and mode, and a sync before a rename puts it in
 * place. Descriptors and the temporary name are held by guard objects, so an early return cleans
 * up. Errors travel as sentences built from errno.
 */
#include "updater/filereplace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Reads errno, so call it before anything else can overwrite it. In a return statement the text is
// built before the destructors run their close and unlink.
std::string failure(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }

    // Closing reports the last write errors of some file systems.
    bool close()
    {
        if (m_fd < 0)
            return true;
        // The member is cleared before the system call, so the destructor cannot close the number
        // a second time after it has been reused for another file.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Removes the copy unless it has been installed.
class CopyGuard
{
public:
    explicit CopyGuard(std::string path) : m_path(std::move(path)) {}
    ~CopyGuard()
    {
        if (!m_installed)
            ::unlink(m_path.c_str());
    }
    CopyGuard(const CopyGuard&) = delete;
    CopyGuard& operator=(const CopyGuard&) = delete;

    void installed() { m_installed = true; }

private:
    std::string m_path;
    bool m_installed = false;
};

bool writeAll(int fd, const char* data, std::size_t size)
{
    // write may take only part of the data, so the loop goes on from where it stopped; an
    // interruption by a signal is retried.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Returns the bytes read, 0 at the end of the file, or -1 with errno set; interrupted reads are
// repeated.
ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    ssize_t got;
    do
        got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

// Copies exactly length bytes; a source that ends early counts as an error.
std::string copyBytes(int from, int to, std::uint64_t length, const std::string& fromPath,
                      const std::string& toPath)
{
    static char buffer[1 << 16];
    while (length > 0) {
        // Never asks for more than is left, so bytes added to the source meanwhile stay out of the
        // copy. For 150000 bytes the requests are at most 65536, 65536 and 18928 when each read is
        // full.
        const std::size_t want = length < sizeof buffer ? static_cast<std::size_t>(length) : sizeof buffer;
        const ssize_t got = readSome(from, buffer, want);
        if (got < 0)
            return failure("cannot read " + fromPath);
        if (got == 0)
            return fromPath + " became shorter while it was being copied";
        if (!writeAll(to, buffer, static_cast<std::size_t>(got)))
            return failure("cannot write " + toPath);
        length -= static_cast<std::uint64_t>(got);
    }
    return {};
}

// Keeps the owner where this user may, and the permission bits; the set-id
// bits only together with the owner and group they were meant for.
bool keepOwnerAndMode(int fd, const struct stat& original)
{
    // Without the right to change the owner this fails as a whole; the group alone is then tried,
    // with -1 leaving the user as it is. What counts afterwards is the owner and group the copy
    // really has.
    bool sameOwner = ::fchown(fd, original.st_uid, original.st_gid) == 0;
    if (!sameOwner) {
        ::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
        struct stat now = {};
        sameOwner = ::fstat(fd, &now) == 0 && now.st_uid == original.st_uid && now.st_gid == original.st_gid;
    }
    // The mask drops the file type, so 0104755 becomes 04755, and with a different owner 0755. The
    // mode is set last because changing the owner can clear the set-id bits.
    mode_t mode = original.st_mode & 07777;
    if (!sameOwner)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return ::fchmod(fd, mode) == 0;
}

std::string directoryOf(const std::string& path)
{
    // "/opt/app" gives "/opt", "/app" gives "/", and a bare "app" gives ".", the current
    // directory.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a regular file (no device, pipe or directory) for reading.
// Non-blocking, so that a pipe planted under the name cannot hang us before
// the type check.
std::string openRegularFile(const std::string& path, int extraFlags, FileDescriptor* file, struct stat* info)
{
    // The type is checked on the open descriptor, not on the name, so the file examined is the
    // file that is read afterwards.
    file->reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags));
    if (!file->isOpen())
        return failure("cannot open " + path);
    if (::fstat(file->get(), info) != 0)
        return failure("cannot examine " + path);
    if (!S_ISREG(info->st_mode))
        return path + " is not a regular file";
    return {};
}

} // namespace

std::string ReadWholeFile(const std::string& path, std::string* text)
{
    FileDescriptor file;
    struct stat info = {};
    if (std::string error = openRegularFile(path, 0, &file, &info); !error.empty())
        return error;

    // Cleared only after a successful open: a failed open leaves the caller's text alone, while a
    // later read error leaves the part read so far.
    text->clear();
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got = readSome(file.get(), buffer, sizeof buffer);
        if (got < 0)
            return failure("cannot read " + path);
        if (got == 0)
            return {};
        text->append(buffer, static_cast<std::size_t>(got));
    }
}

std::string ReplaceWithAppended(const std::string& path, std::uint64_t expectedLength, std::string_view tail,
                                std::string* warning)
{
    FileDescriptor original;
    struct stat info = {};
    // Links are refused here because the rename would replace the link itself and not the file it
    // points to.
    if (std::string error = openRegularFile(path, O_NOFOLLOW, &original, &info); !error.empty())
        return error;
    if (static_cast<std::uint64_t>(info.st_size) != expectedLength)
        return path + " changed while it was being updated";

    const std::string directory = directoryOf(path);
    // For "/opt/app" the template is "/opt/.app.update-XXXXXX"; mkostemp overwrites the six X in
    // place, so copyPath then holds the real name. The copy shares the directory because rename
    // cannot cross file systems.
    std::string copyPath = directory + "/." + baseNameOf(path) + ".update-XXXXXX";
    FileDescriptor copy(::mkostemp(copyPath.data(), O_CLOEXEC));
    if (!copy.isOpen())
        return failure("cannot create a copy of " + path + " in " + directory);
    CopyGuard guard(copyPath);

    std::string error = copyBytes(original.get(), copy.get(), expectedLength, path, copyPath);
    if (!error.empty())
        return error;
    if (!writeAll(copy.get(), tail.data(), tail.size()))
        return failure("cannot write " + copyPath);
    if (!keepOwnerAndMode(copy.get(), info))
        return failure("cannot give " + copyPath + " the mode of " + path);
    // Synced before the rename, or a power loss could leave the final name on a file whose
    // contents never reached the disk.
    if (::fsync(copy.get()) != 0)
        return failure("cannot sync " + copyPath);
    if (!copy.close())
        return failure("cannot write " + copyPath);
    if (::rename(copyPath.c_str(), path.c_str()) != 0)
        return failure("cannot replace " + path);
    guard.installed();

    // The rename is durable only once the directory is on the disk.
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    // The new file is already in place, so this is a warning and the function still reports
    // success. The pointer must not be null.
    if (!dir.isOpen() || ::fsync(dir.get()) != 0)
        *warning = failure("cannot sync the directory " + directory);
    return {};
}
