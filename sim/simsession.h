#pragma once

#include "options/optioncatalog.h"
#include "sim/simboard.h"
#include "sim/simfaults.h"
#include "sim/simline.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

class SimFlash;

// One job of the simulated board, from the boot ROM's first sign of life to
// the end of the job: the boot ROM, the first stage and the DRAM program as
// one sequence. The host's bytes are taken as they come and checked against
// what the protocol allows at that point.
class SimSession
{
public:
    SimSession(SimLine& line, SimFlash& flash, const SimOptions& options, int jobNumber);

    SimJobResult run();
    // Whether the host has said anything in this job yet.
    bool started() const { return m_started; }

private:
    struct JobEnded
    {
        SimJobResult::Outcome outcome;
        std::string detail;
    };

    // Boot ROM, first stage, DRAM program.
    void awaitSync();
    void receiveFirstStage();
    void checkRecord(const TargetParams& params, bool& fatal);
    void loadDramProgram();
    void startDramProgram();
    void checkHardware();
    // The jobs.
    void runDownload();
    void runErase();
    void runDump();
    // 'H': the section goes blank, except the protected range.
    void eraseSection();
    void finish();

    // Asks for a length (three bytes, least significant first) and answers
    // it with the XOR of the bytes received, or a wrong value when the fault
    // says so.
    std::uint32_t exchangeLength(char command, char checkKind, SimFaultKind wrongCheck,
                                 const std::string& what);

    void enter(SimPhase phase);
    void sendRaw(std::uint8_t byte);
    void sendBytes(const std::uint8_t* data, std::size_t size);
    void sendFrame(char kind, std::uint8_t argument, bool expectQuiet = true);
    void sendCommand(char letter) { sendFrame('c', static_cast<std::uint8_t>(letter)); }
    void sendError(char letter, bool expectQuiet = true);
    // Eight steps of work, each followed by a progress frame (16 to 128);
    // the fault point of the phase lies after the fourth.
    void progressPhase(std::uint32_t total, const std::function<bool(std::uint32_t, std::uint32_t)>& step,
                       const char* flashWork);

    // Waits for bytes the host owes; ends the job when they do not come.
    // A part of a longer stream names the bytes before it and the total.
    std::vector<std::uint8_t> receive(std::size_t count, const std::string& what, std::size_t before = 0,
                                      std::size_t total = 0);
    // A long stream from the host, with the phase's fault point halfway.
    std::vector<std::uint8_t> receiveStream(std::size_t count, const std::string& what);
    bool fillInbox(SimLine::Clock::time_point deadline);
    std::size_t discardWaitingInput();
    std::size_t drainUntilQuiet();
    void checkLine();

    void deviation(const std::string& text);
    void note(const std::string& text);
    [[noreturn]] void abort(const std::string& why);
    // Ends the job on the board's own initiative; the host is to stay quiet
    // from here on, apart from the rest of a stream it is in the middle of.
    [[noreturn]] void endBy(SimJobResult::Outcome outcome, const std::string& detail, std::size_t tolerated);
    void faultPoint(std::size_t restOfStream = 0);
    void throwForStatus(SimLine::Status status);

    // Splits a flash range around the protected range of the record.
    bool forEachUnprotected(std::uint32_t start, std::uint32_t length,
                            const std::function<bool(std::uint32_t, std::uint32_t)>& action) const;

    SimLine& m_line;
    SimFlash& m_flash;
    const SimOptions& m_options;
    SimFaultPlan m_faults;
    SimJobResult m_result;
    SimPhase m_phase = SimPhase::Sync;
    ChipFamily m_family;
    std::uint8_t m_syncByte;
    std::string m_chipName;
    std::deque<std::uint8_t> m_inbox;
    std::set<SimPhase> m_lineChecked;
    bool m_started = false;
    bool m_noisy = false; // line noise faults apply from 'X' on
    std::size_t m_outstandingSyncs = 0;
    std::uint8_t m_lastCheck = 0;  // the check value of the last length exchanged
    std::uint8_t m_checkValue = 0; // the DRAM program's, which the host sends back after 'A'
    std::mt19937 m_flipRandom;
    std::mt19937 m_dropRandom;
};
