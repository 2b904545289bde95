#pragma once

#include "sim/simjob.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// A simulated target board on a pseudo-terminal, running on a thread of its
// own: boot ROM, first stage and DRAM program as the host expects them, with
// the flash kept in a file. It checks everything the host sends against the
// protocol and reports each deviation.
class SimBoard
{
public:
    explicit SimBoard(SimOptions options);
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Opens the flash file and the pseudo-terminal and starts the board.
    bool start(std::string* error);
    // The slave device that the host opens as its serial port.
    std::string devicePath() const;

    // Every byte the board has received from the host since it started, and
    // when the last one had fully arrived; readable at any time from any
    // thread.
    std::uint64_t bytesReceived() const;
    std::chrono::steady_clock::time_point lastByteArrivedAt() const;

    // The next finished job, in order; nothing when none finishes in time.
    std::optional<SimJobResult> waitForJob(std::chrono::milliseconds timeout);
    // Whether the board's thread still runs (it ends after --once or vanish).
    bool running() const;
    // Blocks until the board's thread has ended by itself, up to timeout.
    bool waitUntilFinished(std::chrono::milliseconds timeout);

    // Ends the board: a job in the middle ends as Stopped, the
    // pseudo-terminal closes at once.
    void stop();

    // The operator presses the board's reset: a board built to wait for it
    // after a job starts its boot ROM again.
    void pressReset();

private:
    void run();
    void publish(const SimJobResult& result);
    bool waitForReset();

    struct Parts;
    SimOptions m_options;
    std::unique_ptr<Parts> m_parts;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SimJobResult> m_results;
    bool m_finished = false;
    bool m_resetPressed = false;
};
