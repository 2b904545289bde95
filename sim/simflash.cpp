/*
 * Backs a fixed-size byte store with a locked file. open() must succeed first: it sets m_fd and
 * m_size, which read(), write() and erase() check before they touch the file. Transfers name their
 * own file offset, so no call depends on where the last one ended. close() gives up the lock
 * together with the descriptor and resets both fields.
 */
#include "sim/simflash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t length, off_t offset)
{
    // pwrite may take fewer bytes than asked, so the loop moves on by what was taken. A result of
    // 0 counts as a failure, or the loop could spin for ever.
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

SimFlash::~SimFlash()
{
    close();
}

bool SimFlash::open(const std::string& path, std::uint32_t size, std::string* error)
{
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(error, "cannot open the flash file " + path + ": " + std::strerror(errno));
    // The lock belongs to the open file and goes when the descriptor is closed. LOCK_NB makes a
    // second board fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return fail(error, "the flash file " + path + " is in use by another board");
    }
    struct stat info
    {
    };
    ::fstat(fd, &info);
    if (info.st_size == 0) {
        // erase() checks m_fd and m_size, so both must be set before the fill.
        m_size = size != 0 ? size : DefaultSize;
        m_fd = fd;
        if (!erase(0, m_size)) {
            close();
            return fail(error, "cannot fill the new flash file " + path + ": " + std::strerror(errno));
        }
        return true;
    }
    if (info.st_size > 0xFFFFFFFFLL || (size != 0 && static_cast<std::uint64_t>(info.st_size) != size)) {
        ::close(fd);
        return fail(error, "the flash file " + path + " holds " + std::to_string(info.st_size) +
                               " bytes, not the flash size " + std::to_string(size));
    }
    m_fd = fd;
    m_size = static_cast<std::uint32_t>(info.st_size);
    return true;
}

void SimFlash::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool SimFlash::read(std::uint32_t offset, std::uint32_t length, std::vector<std::uint8_t>& out) const
{
    out.resize(length);
    // out already has length bytes here, even when the read then fails.
    if (m_fd < 0 || !contains(offset, length))
        return false;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, out.data() + done, length - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SimFlash::write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length)
{
    return m_fd >= 0 && contains(offset, length) && writeAll(m_fd, data, length, offset);
}

bool SimFlash::erase(std::uint32_t offset, std::uint32_t length)
{
    if (m_fd < 0 || !contains(offset, length))
        return false;
    static const std::vector<std::uint8_t> erased(64 * 1024, 0xFF);
    while (length > 0) {
        // A range of 100,000 bytes goes out as 65,536 and then 34,464 bytes; a failure leaves the
        // earlier chunks erased.
        const std::uint32_t chunk = std::min<std::uint32_t>(length, erased.size());
        if (!writeAll(m_fd, erased.data(), chunk, offset))
            return false;
        offset += chunk;
        length -= chunk;
    }
    return true;
}
