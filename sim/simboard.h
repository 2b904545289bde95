#pragma once

#include "options/targetparams.h"
#include "sim/simfaults.h"
#include "sim/simphase.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct SimJobResult;

// How a simulated board is built and how strictly it behaves.
struct SimOptions
{
    std::uint8_t chipCode = 0;     // a chip code of ChipModelTable (0 is the TQ207V)
    std::uint16_t xtalKHz = 27000; // 27000, 16000, 13500, 8000 or 4000
    std::string flashPath;         // the flash file; created erased when missing
    std::uint32_t flashSize = 0;   // 0: an existing file's size, or SimFlash::DefaultSize
    std::vector<SimFault> faults;
    bool fast = false; // bytes move as fast as the pseudo-terminal carries them
    bool once = false; // one job, then the board ends

    int signIntervalMs = 100;  // between two signs of life of the boot ROM
    int hostTimeoutMs = 10000; // how long the board waits for bytes the host owes it
    int settleMs = 500;        // the line must stay quiet this long after a job's last word
    int stallMs = 5000;        // length of a stall fault that names none

    // Called on the board's thread. onDeviation gets the job's number and
    // "phase: what was wrong" the moment a deviation is seen; onNote gets a
    // trace of what the board does; onJobEnd gets each finished job.
    std::function<void(int, const std::string&)> onDeviation;
    std::function<void(const std::string&)> onNote;
    std::function<void(const SimJobResult&)> onJobEnd;
};

struct SimJobResult
{
    enum class Outcome {
        Completed,  // the job ran to its end ('O', or the dump's closing byte)
        BoardError, // the board ended it with an error frame of its own ('N', 'K', 'M')
        Fault,      // an injected fault ended it (bad check, error frame, 'P', stall)
        Aborted,    // the host deviated so that the board could not go on
        HostClosed, // the host closed its port in the middle of the job (a cancel)
        Vanished,   // the board closed its pseudo-terminal (fault vanish)
        Stopped,    // the board was stopped in the middle of the job
    };

    int jobNumber = 0;
    Outcome outcome = Outcome::Stopped;
    std::string detail;          // e.g. "sent error 'N'", "rejected the header with 'P'"
    bool recordReceived = false; // params holds the record of the first-stage block
    TargetParams params;         // decoded from the family's byte order
    SimPhase lastPhase = SimPhase::Sync;
    std::vector<std::string> deviations; // "phase: what was wrong", in the order seen

    WorkMode mode() const { return static_cast<WorkMode>(params.workMode); }
    bool clean() const { return outcome == Outcome::Completed && deviations.empty(); }
};

const char* SimOutcomeName(SimJobResult::Outcome outcome);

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

    // The next finished job, in order; nothing when none finishes in time.
    std::optional<SimJobResult> waitForJob(std::chrono::milliseconds timeout);
    // Whether the board's thread still runs (it ends after --once or vanish).
    bool running() const;
    // Blocks until the board's thread has ended by itself, up to timeout.
    bool waitUntilFinished(std::chrono::milliseconds timeout);

    // Ends the board: a job in the middle ends as Stopped, the
    // pseudo-terminal closes at once.
    void stop();

private:
    void run();
    void publish(const SimJobResult& result);

    struct Parts;
    SimOptions m_options;
    std::unique_ptr<Parts> m_parts;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SimJobResult> m_results;
    bool m_finished = false;
};

// The boot line speed that the crystal gives the boot ROM; 0 for a crystal
// the boot ROM does not know.
int SimBootBaud(std::uint16_t xtalKHz);
