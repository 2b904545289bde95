/*
 * Runs the simulated board as a loop of jobs on one thread, each job a fresh SimSession over the
 * same line and flash. start() checks the options, opens both and launches run(), which hands
 * results through publish() to a queue that waitForJob() empties. The queue and the finished and
 * reset flags are guarded by m_mutex, and m_changed announces a new result, a reset and the
 * thread's end. stop() signals through the line instead and joins the thread before it closes
 * anything.
 */
#include "sim/simboard.h"

#include "sim/simflash.h"
#include "sim/simline.h"
#include "sim/simprotocol.h"
#include "sim/simsession.h"

// Defined here so that the header needs neither the line nor the flash. The destructor has to stay
// in this file too, because unique_ptr needs the complete type to delete it.
struct SimBoard::Parts
{
    SimLine line;
    SimFlash flash;
};

SimBoard::SimBoard(SimOptions options) : m_options(std::move(options)), m_parts(std::make_unique<Parts>())
{
}

SimBoard::~SimBoard()
{
    // A std::thread destroyed while still joinable terminates the program, so it has to be joined
    // first.
    stop();
}

bool SimBoard::start(std::string* error)
{
    const auto refuse = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (SimBootBaud(m_options.xtalKHz) == 0)
        return refuse("the boot ROM knows no crystal of " + std::to_string(m_options.xtalKHz) + " kHz");
    if (!SimChipByCode(m_options.chipCode))
        return refuse("the board knows no chip code " + std::to_string(m_options.chipCode));
    // Each value is an index into its list of names: with 4 names, 0 to 3 pass and 4 is refused.
    const struct
    {
        const char* name;
        unsigned value;
        std::size_t count;
    } hardware[] = {
        {"flash interface", m_options.flashIf, SimFlashInterfaceNames().size()},
        {"memory type", m_options.memType, SimMemoryTypeNames().size()},
        {"memory size", m_options.memSize, SimMemorySizeNames().size()},
        {"SDRAM mode", m_options.sdramMode, SimSdramModeNames().size()},
    };
    for (const auto& option : hardware) {
        if (option.value >= option.count)
            return refuse(std::string("the board knows no ") + option.name + " " +
                          std::to_string(option.value));
    }
    if (!m_parts->flash.open(m_options.flashPath, m_options.flashSize, error))
        return false;
    if (!m_parts->line.open(error)) {
        m_parts->flash.close();
        return false;
    }
    m_parts->line.setPaced(!m_options.fast);
    // The thread starts last, because run() uses the flash, the line and its pacing without taking
    // m_mutex.
    m_thread = std::thread(&SimBoard::run, this);
    return true;
}

std::string SimBoard::devicePath() const
{
    return m_parts->line.devicePath();
}

std::uint64_t SimBoard::bytesReceived() const
{
    return m_parts->line.bytesReceived();
}

std::chrono::steady_clock::time_point SimBoard::lastByteArrivedAt() const
{
    return m_parts->line.lastByteArrivedAt();
}

void SimBoard::run()
{
    bool ended = false;
    for (int job = 1; !ended; ++job) {
        // A press from here on restarts the board after this job, even one
        // that comes before the job's end has been published.
        {
            std::lock_guard lock(m_mutex);
            m_resetPressed = false;
        }
        SimSession session(m_parts->line, m_parts->flash, m_options, job);
        const SimJobResult result = session.run();
        // A stop before the host has said anything is no job, so neither the queue nor onJobEnd
        // gets a result.
        const bool stoppedIdle = result.outcome == SimJobResult::Outcome::Stopped && !session.started();
        if (!stoppedIdle)
            publish(result);
        ended = m_options.once || result.outcome == SimJobResult::Outcome::Stopped ||
                result.outcome == SimJobResult::Outcome::Vanished;
        if (!ended && !stoppedIdle && (m_options.waitForReset || m_options.restartAfterMs > 0))
            ended = !waitForReset();
    }
    if (m_parts->line.isOpen() && !m_parts->line.stopRequested())
        m_parts->line.closeWhenHostGone(std::chrono::milliseconds(m_options.hostTimeoutMs));
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

// Silent until the reset is pressed, or until the next board restarts by
// itself; false when the board is stopped first.
bool SimBoard::waitForReset()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point restartAt =
        m_options.restartAfterMs > 0 ? Clock::now() + std::chrono::milliseconds(m_options.restartAfterMs)
                                     : Clock::time_point::max();
    std::unique_lock lock(m_mutex);
    while (!m_resetPressed && Clock::now() < restartAt) {
        if (m_parts->line.stopRequested())
            return false;
        // stop() does not notify m_changed, so the wait wakes every 20 ms to look at
        // stopRequested().
        m_changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    m_resetPressed = false;
    return true;
}

void SimBoard::pressReset()
{
    std::lock_guard lock(m_mutex);
    m_resetPressed = true;
    m_changed.notify_all();
}

void SimBoard::publish(const SimJobResult& result)
{
    // Runs on the board's thread and before m_mutex is taken, so the callback can call
    // pressReset() without a deadlock. The result is not in the queue yet at this point.
    if (m_options.onJobEnd)
        m_options.onJobEnd(result);
    std::lock_guard lock(m_mutex);
    m_results.push_back(result);
    m_changed.notify_all();
}

std::optional<SimJobResult> SimBoard::waitForJob(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Results queued before the thread ended are still handed out. Nothing comes back on a
    // timeout, or at once when the thread has finished and the queue is empty.
    if (!m_changed.wait_for(lock, timeout, [this] { return !m_results.empty() || m_finished; }) ||
        m_results.empty())
        return std::nullopt;
    SimJobResult result = std::move(m_results.front());
    m_results.pop_front();
    return result;
}

bool SimBoard::running() const
{
    std::lock_guard lock(m_mutex);
    return m_thread.joinable() && !m_finished;
}

bool SimBoard::waitUntilFinished(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_finished; });
}

void SimBoard::stop()
{
    if (m_thread.joinable()) {
        // The request has to come before the join, which would otherwise wait for as long as jobs
        // go on. A repeated stop() finds no joinable thread and skips both.
        m_parts->line.requestStop();
        m_thread.join();
    }
    m_parts->line.close();
    m_parts->flash.close();
}
