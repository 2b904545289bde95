#include "ptyboard.h"

#include "platform/portdirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

PtyBoard::PtyBoard(unsigned comNumber) : m_comNumber(comNumber)
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed: " << std::strerror(errno);
        return;
    }
    // Starts from the device's current settings, because cfmakeraw and cfsetspeed change only part
    // of the structure.
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, IdleSpeed);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    m_devicePath = QString::fromLocal8Bit(name);
    PortDirectory::mapForThisProcess(comNumber, m_devicePath);

    // The pipe must exist before the thread starts, since readLoop polls its read end from the
    // first pass on.
    if (::pipe(m_wakePipe) != 0)
        ADD_FAILURE() << "pipe failed";
    m_reader = std::thread([this] { readLoop(); });
}

PtyBoard::~PtyBoard()
{
    unplug();
    if (m_slave >= 0)
        ::close(m_slave);
    for (int fd : m_wakePipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void PtyBoard::readLoop()
{
    char buffer[4096];
    while (!m_stop) {
        // While paused, the master is polled for no events, so the host's bytes stay in the
        // terminal and its buffer can fill; the pipe is still watched, so a resume or stop gets
        // through.
        pollfd fds[2] = {{m_master, short(m_paused ? 0 : POLLIN), 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The byte's value does not matter: the wake-up only leads back to the top of the loop,
        // where m_stop and m_paused are read afresh. One read may swallow several wake-ups, which
        // is enough because the flags hold the latest state.
        if (fds[1].revents & POLLIN) {
            char drained[16];
            [[maybe_unused]] const ssize_t ignored = ::read(m_wakePipe[0], drained, sizeof drained);
            continue;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_received.append(buffer, n);
        m_arrived.notify_all();
    }
}

void PtyBoard::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, std::size_t(bytes.size() - done));
        // An interrupted write is retried from the same offset, and a partial one continues behind
        // the bytes already accepted.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "writing to the host failed: " << std::strerror(errno);
            return;
        }
        done += n;
    }
}

QByteArray PtyBoard::take(int count, int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_received.size() >= count; });
    // On a timeout left() returns the whole shorter buffer, and only the returned bytes are
    // removed. With count 4 and 3 bytes received, the caller gets those 3 and the buffer is left
    // empty.
    const QByteArray taken = m_received.left(count);
    m_received.remove(0, taken.size());
    return taken;
}

QByteArray PtyBoard::takeAll()
{
    std::lock_guard lock(m_mutex);
    QByteArray taken;
    taken.swap(m_received);
    return taken;
}

int PtyBoard::hostInputQueued() const
{
    // Asks the slave side, where bytes written by the board queue up until the host reads them. A
    // failing ioctl counts as nothing waiting.
    int waiting = 0;
    return ::ioctl(m_slave, FIONREAD, &waiting) == 0 ? waiting : 0;
}

bool PtyBoard::waitUntilHostCanRead(int count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The queue is looked at before the clock, so even a timeout of 0 gets one check.
        if (hostInputQueued() >= count)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PtyBoard::discardHostInput()
{
    ::tcflush(m_slave, TCIFLUSH);
}

void PtyBoard::pauseReading()
{
    // The flag is set before the wake-up byte is written; the other way round, the reader could
    // wake, see the old value and go back to sleep.
    m_paused = true;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakePipe[1], "p", 1);
}

void PtyBoard::resumeReading()
{
    m_paused = false;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wakePipe[1], "r", 1);
}

void PtyBoard::unplug()
{
    // After a join the thread is no longer joinable, so a second call, such as the destructor's
    // after a test has unplugged the board, skips both steps.
    if (m_reader.joinable()) {
        m_stop = true;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakePipe[1], "s", 1);
        m_reader.join();
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

speed_t PtyBoard::outputSpeed() const
{
    termios settings{};
    ::tcgetattr(m_slave, &settings);
    return ::cfgetospeed(&settings);
}

int PtyBoard::lineSpeed() const
{
    switch (outputSpeed()) {
    case B300: return 300;
    case B9600: return 9600;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}
