#pragma once

// The line I/O of one job of the simulated board: what its protocol phases
// send and receive, the noise that faults put on the board's bytes, the
// fault points, the checks that apply to every exchange (the host's line
// settings, bytes nobody asked for, the host's pauses) and the reports of
// deviations. The phases (SimSession) decide what to say and what to
// expect; this class carries it over the line and turns the line's events
// into the job's end.

#include "sim/simfaults.h"
#include "sim/simjob.h"
#include "sim/simline.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

class SimChannel
{
public:
    using Clock = SimLine::Clock;

    // Thrown to end the job; the session turns it into the job's outcome.
    struct JobEnded
    {
        SimJobResult::Outcome outcome;
        std::string detail;
    };

    SimChannel(SimLine& line, const SimOptions& options, SimJobResult& result);

    SimLine& line() { return m_line; }
    const SimFaultPlan& faults() const { return m_faults; }
    void enter(SimPhase phase) { m_phase = phase; }
    SimPhase phase() const { return m_phase; }
    // Whether the host has said anything in this job yet.
    bool started() const { return m_started; }
    // Line noise faults apply from the 'X' on.
    void startNoise() { m_noisy = true; }

    // --- Sending -----------------------------------------------------------
    void sendRaw(std::uint8_t byte);
    void sendBytes(const std::uint8_t* data, std::size_t size);
    // The host speaks only when asked: bytes still waiting when the board
    // speaks again are reported, unless expectQuiet is false.
    void sendFrame(char kind, std::uint8_t argument, bool expectQuiet = true);
    void sendCommand(char letter) { sendFrame('c', static_cast<std::uint8_t>(letter)); }
    void sendError(char letter, bool expectQuiet = true)
    {
        sendFrame('e', static_cast<std::uint8_t>(letter), expectQuiet);
    }
    // When the last bytes went to the host (it cannot have seen them before).
    Clock::time_point lastSentAt() const { return m_line.lastHandOver(); }
    // Whether byte can open an arrival of the host that ends with the last
    // byte sent: the host takes at most HostReadSize bytes at once, so it is
    // one of that many last bytes.
    bool opensAnArrivalEndingNow(std::uint8_t byte) const;

    // --- Receiving -----------------------------------------------------------
    // Waits for bytes the host owes; ends the job when they do not come.
    // A part of a longer stream names the bytes before it and the total.
    std::vector<std::uint8_t> receive(std::size_t count, const std::string& what, std::size_t before = 0,
                                      std::size_t total = 0);
    // A long stream from the host, with the phase's fault point halfway.
    std::vector<std::uint8_t> receiveStream(std::size_t count, const std::string& what);
    // Takes what has arrived, waiting until deadline for the first byte;
    // false when nothing came.
    bool fillInbox(Clock::time_point deadline);
    std::size_t waiting() const { return m_inbox.size(); }
    std::uint8_t peek(std::size_t index) const { return m_inbox[index]; }
    // Takes bytes out of the inbox without looking at them again.
    void skip(std::size_t count);
    // Throws away what waits now, or what comes until the line has been
    // quiet for the settle time; returns how many bytes that was.
    std::size_t discardWaitingInput();
    std::size_t drainUntilQuiet();

    // The next bytes received answer a request sent at since: a paced board
    // reports them when they came less than pause after it.
    void expectPause(std::chrono::milliseconds pause, Clock::time_point since, const std::string& what);
    // Compares the host's line settings with the board's, once per phase.
    void checkLine();

    // --- Reports and the end of the job -------------------------------------
    void deviation(const std::string& text);
    void note(const std::string& text);
    // The board gives up: the host deviated so that it cannot go on.
    [[noreturn]] void abort(const std::string& why);
    // Ends the job on the board's own initiative; the host is to stay quiet
    // from here on, apart from the rest of a stream it is in the middle of.
    [[noreturn]] void endBy(SimJobResult::Outcome outcome, const std::string& detail, std::size_t tolerated);
    // Where the phase's faults strike: error frames, stalls, vanishing.
    void faultPoint(std::size_t restOfStream = 0);
    void throwForStatus(SimLine::Status status);

private:
    struct Arrival
    {
        std::uint64_t end; // count of bytes received up to the end of this arrival
        Clock::time_point at;
    };
    struct PauseRule
    {
        std::chrono::milliseconds pause;
        Clock::time_point since;
        std::string what;
    };

    void remember(const std::uint8_t* data, std::size_t size);
    void checkPause();

    SimLine& m_line;
    const SimOptions& m_options;
    SimJobResult& m_result;
    SimFaultPlan m_faults;
    SimPhase m_phase = SimPhase::Sync;
    std::deque<std::uint8_t> m_inbox;
    std::deque<Arrival> m_arrivals; // of the bytes in m_inbox
    std::uint64_t m_received = 0;   // bytes put into m_inbox in this job
    std::uint64_t m_taken = 0;      // bytes taken out of it
    std::deque<std::uint8_t> m_recentlySent;
    std::optional<PauseRule> m_pause;
    std::set<SimPhase> m_lineChecked;
    bool m_started = false;
    bool m_noisy = false;
    std::mt19937 m_flipRandom;
    std::mt19937 m_dropRandom;
};
