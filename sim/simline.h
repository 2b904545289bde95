#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The board's end of the serial cable: the master side of a
// pseudo-terminal whose slave device the host opens as its serial port.
//
// The board keeps a descriptor of the slave open for its whole life. Without
// it the master hangs up whenever the host closes its port (which the host
// does when it switches speeds), and the line settings would fall back to
// the terminal defaults in between.
//
// When paced, every byte takes 10 bit-times at the board's line speed in
// either direction, as on a real 8N1 line; otherwise bytes move as fast as
// the pseudo-terminal carries them.
class SimLine
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Status {
        Data,
        TimedOut,
        Stopped,
        Gone,       // the pseudo-terminal is closed
        HostClosed, // the host closed its port while it had to keep it open
    };

    // How the host has set up its end of the line.
    struct HostSettings
    {
        int baud = 0;         // 0 when the speed is not one of the standard rates
        bool eightN1 = false; // 8 data bits, no parity, 1 stop bit
        bool raw = false;     // no echo, no line editing, no character translation
        bool noFlowControl = false;
    };

    SimLine();
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    bool open(std::string* error);
    const std::string& devicePath() const { return m_devicePath; }
    bool isOpen() const { return m_master >= 0; }

    void setPaced(bool paced) { m_paced = paced; }
    bool paced() const { return m_paced; }
    // The board's own line speed, used for pacing.
    void setBaud(int baud);
    int baud() const { return m_baud; }
    HostSettings hostSettings() const;

    // Reads what has arrived, up to maxBytes; waits until deadline for the
    // first byte when nothing is waiting.
    Status read(std::uint8_t* buffer, std::size_t maxBytes, std::size_t& got, Clock::time_point deadline);
    // When the last read found its bytes, before any pacing: the host had
    // sent them by then.
    Clock::time_point lastReadAt() const { return m_lastReadAt; }
    // Every byte the board has taken from the host since the line was
    // opened, and when the last of them had fully arrived (after pacing).
    // Readable from any thread, so that a test or benchmark can watch what
    // still reaches the board after the host was told to stop.
    std::uint64_t bytesReceived() const { return m_bytesReceived.load(); }
    Clock::time_point lastByteArrivedAt() const
    {
        return Clock::time_point(Clock::duration(m_lastArrival.load()));
    }
    // Hands the bytes to the host; waits while the host does not take them,
    // but gives up with TimedOut when nothing moves for stallLimit.
    Status write(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds stallLimit);
    // Waits until the bytes written so far have left at the line speed.
    Status drainOutput();
    // When the last write handed its last bytes to the pseudo-terminal
    // (taken just before the hand-over): the host cannot have seen them
    // earlier, so it measures the pauses a host makes before it answers.
    Clock::time_point lastHandOver() const { return m_lastHandOver; }
    // Sleeps; false when a stop was requested meanwhile.
    bool sleepUntil(Clock::time_point when);

    // Whether a host has the device open. The board watches the device's
    // opens and closes (inotify), so it knows when the host has gone, which
    // the pseudo-terminal alone does not tell while the board holds the
    // slave open. Where the watch is not available the host counts as
    // present.
    bool hostPortOpen();
    Status waitForHostOpen(Clock::time_point deadline);
    // While set, a wait ends with HostClosed once the host's port has been
    // closed for longer than grace (closing and reopening, as the host does
    // to switch speeds, is fine).
    void setHostMustStayOpen(bool mustStayOpen, std::chrono::milliseconds grace = {});

    // Throws away what the board wrote and the host has not read. Used for
    // signs of life, which pile up while no host has the port open.
    void discardUnreadOutput();

    // Thread-safe: wakes every wait of the board's thread.
    void requestStop();
    bool stopRequested() const { return m_stop.load(); }

    // The device disappears under the host: both descriptors are closed,
    // once the host has taken what the board sent (a hang-up discards it),
    // or after waitLimit.
    void vanish(std::chrono::milliseconds waitLimit);
    // Lets go of the slave and waits (up to timeout) until the host has
    // closed its port too, so that a host still finishing a job does not see
    // its device go; then closes the master.
    void closeWhenHostGone(std::chrono::milliseconds timeout);
    void close();

private:
    // Polls the master for events, also waking on a stop request and on
    // the host closing its port.
    Status waitFor(short events, Clock::time_point deadline);
    void takeHostEvents();
    Clock::duration byteTime(std::size_t bytes) const;
    std::size_t pacedChunk() const;

    int m_master = -1;
    int m_slave = -1;
    int m_wake = -1;
    int m_watch = -1; // inotify on the slave device
    int m_hostOpens = 0;
    Clock::time_point m_hostClosedAt{};
    bool m_hostMustStayOpen = false;
    std::chrono::milliseconds m_hostCloseGrace{0};
    std::string m_devicePath;
    std::atomic<bool> m_stop{false};
    bool m_paced = false;
    int m_baud = 9600;
    Clock::time_point m_txFree{}; // when the line to the host is free again
    Clock::time_point m_rxFree{}; // when the last byte from the host has fully arrived
    // The bytes the pseudo-terminal still held when the last ones were read:
    // they were waiting before the line was free again.
    std::size_t m_rxBacklog = 0;
    Clock::time_point m_lastHandOver{};
    Clock::time_point m_lastReadAt{};
    std::atomic<std::uint64_t> m_bytesReceived{0};
    std::atomic<Clock::rep> m_lastArrival{0};
};
