#include "sim/simline.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct RateCode
{
    speed_t code;
    int baud;
};
constexpr RateCode StandardRates[] = {
    {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
};

int baudOf(speed_t code)
{
    for (const RateCode& rate : StandardRates) {
        if (rate.code == code)
            return rate.baud;
    }
    // A speed outside the table is reported as 0.
    return 0;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Marks the descriptor as closed, so that closing twice does no harm and cannot hit a
    // descriptor number used again since.
    fd = -1;
}

int pollTimeout(SimLine::Clock::time_point deadline)
{
    // For poll, -1 means to wait without limit.
    if (deadline == SimLine::Clock::time_point::max())
        return -1;
    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the caller would
    // spin until the deadline. A deadline in the past gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SimLine::Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

} // namespace

SimLine::SimLine() = default;

SimLine::~SimLine()
{
    close();
}

bool SimLine::open(std::string* error)
{
    close();
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        if (error)
            *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[PATH_MAX] = {};
    ::ptsname_r(m_master, name, sizeof name);
    m_devicePath = name;
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);

    // A raw line at a speed that no boot uses: the terminal defaults would
    // echo the board's own bytes back to it, and a host that forgets to set
    // its speed shows up as a deviation instead of passing by luck.
    termios settings{};
    ::tcgetattr(m_slave, &settings);
    ::cfmakeraw(&settings);
    // CLOCAL ignores modem control lines, which a pseudo-terminal does not have, and CREAD enables
    // reception.
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&settings, B1200);
    ::tcsetattr(m_slave, TCSANOW, &settings);

    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The board's own slave descriptor was opened before the watch exists, so that opening is not
    // counted. Without a watch m_watch is -1, and hostPortOpen() takes the port as open.
    if (m_watch >= 0 && ::inotify_add_watch(m_watch, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        closeFd(m_watch);
    m_hostOpens = 0;
    m_bytesReceived = 0;
    m_hostMustStayOpen = false;
    m_stop = false;
    // Both directions start idle. Setting the close time as well lets the grace of a host that has
    // not opened its port yet run from here.
    m_txFree = m_rxFree = m_hostClosedAt = Clock::now();
    return true;
}

void SimLine::setBaud(int baud)
{
    // byteTime() divides by m_baud, so it must never be 0.
    m_baud = baud > 0 ? baud : 9600;
    m_rxBacklog = 0;
}

SimLine::HostSettings SimLine::hostSettings() const
{
    HostSettings host;
    termios settings{};
    // The settings belong to the terminal and not to a descriptor, so the board's own slave shows
    // what the host has set.
    if (m_slave < 0 || ::tcgetattr(m_slave, &settings) != 0)
        return host;
    host.baud = baudOf(::cfgetospeed(&settings));
    host.eightN1 = (settings.c_cflag & CSIZE) == CS8 && !(settings.c_cflag & (PARENB | CSTOPB));
    host.raw = !(settings.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) &&
               !(settings.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK)) && !(settings.c_oflag & OPOST);
    host.noFlowControl = !(settings.c_cflag & CRTSCTS) && !(settings.c_iflag & (IXON | IXOFF));
    return host;
}

SimLine::Clock::duration SimLine::byteTime(std::size_t bytes) const
{
    // Ten bits per byte: start bit, eight data bits and stop bit. At 115200 baud one byte takes
    // about 86.8 microseconds.
    return std::chrono::nanoseconds(static_cast<long long>(bytes) * 10'000'000'000LL / m_baud);
}

std::size_t SimLine::pacedChunk() const
{
    // About 10 ms of line time, so that pacing stays smooth.
    return std::max<std::size_t>(1, static_cast<std::size_t>(m_baud / 1000));
}

void SimLine::takeHostEvents()
{
    if (m_watch < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The watch is non-blocking: the loop empties it and leaves when nothing more is queued.
        const ssize_t n = ::read(m_watch, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A host that opens or closes its port may discard what it had
            // queued: what the last read saw waiting proves nothing any more.
            m_rxBacklog = 0;
            if (event->mask & IN_OPEN) {
                // Openings are counted because the port may be open more than once: after two
                // openings and one close it is still open, and only the second close sets
                // m_hostClosedAt.
                ++m_hostOpens;
            } else if ((event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && --m_hostOpens <= 0) {
                m_hostOpens = 0;
                m_hostClosedAt = Clock::now();
            }
            // Events have variable length: a fixed part and then len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool SimLine::hostPortOpen()
{
    takeHostEvents();
    return m_watch < 0 || m_hostOpens > 0;
}

void SimLine::setHostMustStayOpen(bool mustStayOpen, std::chrono::milliseconds grace)
{
    m_hostMustStayOpen = mustStayOpen;
    m_hostCloseGrace = grace;
}

SimLine::Status SimLine::waitForHostOpen(Clock::time_point deadline)
{
    // Data here means that the port is open. The loop body runs only with a valid watch, because
    // hostPortOpen() returns true without one.
    while (!hostPortOpen()) {
        if (m_stop)
            return Status::Stopped;
        pollfd fds[2] = {{m_watch, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollTimeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (m_stop || (fds[1].revents & POLLIN))
            return Status::Stopped;
        if (ready == 0 || Clock::now() >= deadline)
            return Status::TimedOut;
    }
    return Status::Data;
}

SimLine::Status SimLine::waitFor(short events, Clock::time_point deadline)
{
    for (;;) {
        if (m_stop)
            return Status::Stopped;
        if (m_master < 0)
            return Status::Gone;
        Clock::time_point until = deadline;
        if (m_hostMustStayOpen && !hostPortOpen()) {
            const Clock::time_point givenUp = m_hostClosedAt + m_hostCloseGrace;
            if (Clock::now() >= givenUp)
                return Status::HostClosed;
            until = std::min(until, givenUp);
        }
        pollfd fds[3] = {{m_master, events, 0}, {m_wake, POLLIN, 0}, {m_watch, POLLIN, 0}};
        const int ready = ::poll(fds, m_watch >= 0 ? 3 : 2, pollTimeout(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (m_stop || (fds[1].revents & POLLIN))
            return Status::Stopped;
        if (ready < 0 || (fds[0].revents & (POLLERR | POLLNVAL | POLLHUP)))
            return Status::Gone;
        // The host's opens and closes are counted as they come: left unread
        // they would wake the poll at once, again and again, until the
        // deadline (a silent board's never comes).
        if (m_watch >= 0 && (fds[2].revents & POLLIN))
            takeHostEvents();
        if (fds[0].revents & events)
            return Status::Data;
        if (Clock::now() >= deadline)
            return Status::TimedOut;
    }
}

// Returns true once the time has come and false when a stop cut the sleep short.
bool SimLine::sleepUntil(Clock::time_point when)
{
    while (!m_stop) {
        if (Clock::now() >= when)
            return true;
        pollfd wake{m_wake, POLLIN, 0};
        if (::poll(&wake, 1, pollTimeout(when)) > 0)
            return false;
    }
    return false;
}

SimLine::Status SimLine::read(std::uint8_t* buffer, std::size_t maxBytes, std::size_t& got,
                              Clock::time_point deadline)
{
    got = 0;
    // A paced read takes one chunk at most, so callers must expect fewer bytes than they asked
    // for.
    if (m_paced)
        maxBytes = std::min(maxBytes, pacedChunk());
    bool waited = false;
    for (;;) {
        if (m_stop)
            return Status::Stopped;
        if (m_master < 0)
            return Status::Gone;
        const ssize_t n = ::read(m_master, buffer, maxBytes);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            m_lastReadAt = Clock::now();
            if (m_paced) {
                // The bytes are only complete once their bits have crossed
                // the line. Bytes that were already waiting kept the line
                // busy: the line clock runs on from where it was, so that a
                // late wake-up of this thread is not charged to the line.
                // Bytes that were waiting at the last read already were there
                // before the line was free again, however late this thread
                // woke; others were there one chunk ago at least. After an
                // idle line it starts now.
                const Clock::time_point now = Clock::now();
                // Example at 115200 baud with 115 bytes, m_rxFree at 100 ms and now at 120 ms.
                // Bytes known to have been waiting start at 100 and are through at 109.98, so
                // there is no sleep. Others start at 110.02 and end at 120. After a wait they
                // start at 120 and end at 129.98.
                const bool waitingSinceLastRead = !waited && m_rxBacklog >= got;
                const Clock::time_point start = waited ? std::max(now, m_rxFree)
                                                : waitingSinceLastRead
                                                    ? m_rxFree
                                                    : std::max(m_rxFree, now - byteTime(pacedChunk()));
                m_rxFree = start + byteTime(got);
                int backlog = 0;
                // What is still queued now was there before the next read, which uses this count
                // to decide whether the line stayed busy.
                m_rxBacklog =
                    ::ioctl(m_master, FIONREAD, &backlog) == 0 ? std::size_t(std::max(backlog, 0)) : 0;
                if (!sleepUntil(m_rxFree))
                    return Status::Stopped;
            }
            m_bytesReceived += got;
            m_lastArrival = Clock::now().time_since_epoch().count();
            return Status::Data;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN only means that nothing has arrived yet; end of file or another error means that
        // the line is gone.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return Status::Gone;
        const Status status = waitFor(POLLIN, deadline);
        if (status != Status::Data)
            return status;
        waited = true;
    }
}

SimLine::Status SimLine::write(const std::uint8_t* data, std::size_t size,
                               std::chrono::milliseconds stallLimit)
{
    std::size_t done = 0;
    // stallLimit counts from the last byte taken and not from the start, so a long write may last
    // longer as long as it moves on.
    Clock::time_point lastProgress = Clock::now();
    while (done < size) {
        if (m_master < 0)
            return Status::Gone;
        std::size_t chunk = size - done;
        if (m_paced) {
            chunk = std::min(chunk, pacedChunk());
            // Waits until the previous chunk has crossed the line. The last chunk is not waited
            // for here; drainOutput() does that.
            if (!sleepUntil(m_txFree))
                return Status::Stopped;
        }
        // Taken before the call, so that m_lastHandOver is never later than the moment the host
        // could see the bytes.
        const Clock::time_point handOver = Clock::now();
        const ssize_t n = ::write(m_master, data + done, chunk);
        if (n > 0) {
            m_lastHandOver = handOver;
            const bool firstChunk = done == 0;
            done += static_cast<std::size_t>(n);
            lastProgress = Clock::now();
            if (m_paced) {
                // Within one write the line stays busy, so the clock runs on
                // from where it was (up to one chunk of catching up after a
                // late wake-up); a new write starts no earlier than now.
                const Clock::time_point start =
                    firstChunk ? std::max(lastProgress, m_txFree)
                               : std::max(m_txFree, lastProgress - byteTime(pacedChunk()));
                m_txFree = start + byteTime(static_cast<std::size_t>(n));
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Status::Gone;
        const Status status = waitFor(POLLOUT, lastProgress + stallLimit);
        if (status != Status::Data)
            return status;
    }
    // An unpaced write that never has to wait does not look at m_stop in the loop, so a stop is
    // reported here even if all bytes were handed over.
    return m_stop ? Status::Stopped : Status::Data;
}

SimLine::Status SimLine::drainOutput()
{
    if (m_paced && !sleepUntil(m_txFree))
        return Status::Stopped;
    return m_master < 0 ? Status::Gone : Status::Data;
}

void SimLine::discardUnreadOutput()
{
    // What the board writes to the master is input on the slave's side, so flushing the slave's
    // input drops what the host has not read.
    if (m_slave >= 0)
        ::tcflush(m_slave, TCIFLUSH);
}

void SimLine::requestStop()
{
    // Set before the wake-up, so that a thread woken by it already finds the flag.
    m_stop = true;
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
}

void SimLine::vanish(std::chrono::milliseconds waitLimit)
{
    const Clock::time_point deadline = Clock::now() + waitLimit;
    // Bytes written to the master reach the slave's queue a moment later.
    sleepUntil(Clock::now() + std::chrono::milliseconds(10));
    int unread = 0;
    // Waits for the host to read what was sent, as closing the slave and master could lose it. The
    // wait ends when the queue is empty, at the deadline or on a stop.
    while (m_slave >= 0 && ::ioctl(m_slave, FIONREAD, &unread) == 0 && unread > 0 &&
           Clock::now() < deadline && sleepUntil(Clock::now() + std::chrono::milliseconds(5))) {
    }
    closeFd(m_slave);
    // With m_master at -1, later reads and writes return Gone.
    closeFd(m_master);
}

void SimLine::closeWhenHostGone(std::chrono::milliseconds timeout)
{
    closeFd(m_slave);
    if (m_master >= 0) {
        // With no slave descriptor left the master reports a hang-up as soon
        // as the host has closed its port.
        const Clock::time_point deadline = Clock::now() + timeout;
        while (!m_stop) {
            // No events are requested on the master because poll reports a hang-up unasked; bytes
            // that the host still sends do not end the wait.
            pollfd fds[2] = {{m_master, 0, 0}, {m_wake, POLLIN, 0}};
            const int ready = ::poll(fds, 2, pollTimeout(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || fds[0].revents != 0 || fds[1].revents != 0)
                break;
        }
    }
    // Closed after a hang-up, a timeout or a stop alike, so the wait delays the closing but cannot
    // prevent it.
    closeFd(m_master);
}

void SimLine::close()
{
    closeFd(m_slave);
    closeFd(m_master);
    closeFd(m_wake);
    closeFd(m_watch);
}
