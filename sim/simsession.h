#pragma once

// One job of the simulated board, from the boot ROM's first sign of life to
// the end of the job: the boot ROM, the first stage and the DRAM program as
// one sequence of protocol phases. The host's bytes are taken as they come
// (through SimChannel) and checked against what the protocol allows at that
// point and against the board's own settings.

#include "sim/simchannel.h"
#include "sim/simjob.h"
#include "sim/simprotocol.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

class SimFlash;
class SimLine;

class SimSession
{
public:
    SimSession(SimLine& line, SimFlash& flash, const SimOptions& options, int jobNumber);

    SimJobResult run();
    // Whether the host has said anything in this job yet.
    bool started() const { return m_channel.started(); }

private:
    // Boot ROM, first stage, DRAM program.
    void awaitSync();
    void receiveFirstStage();
    void checkRecord(const SimRecord& record, bool& fatal);
    void loadDramProgram();
    void startDramProgram();
    void checkHardware();
    void checkImageHeader(const std::vector<std::uint8_t>& header);
    // The jobs.
    void runDownload();
    // The time in the gzip header: the operator's file's when it was copied
    // whole, one of the job when a section was cut out of it.
    void checkGzipTime(std::uint32_t mtime, const std::vector<std::uint8_t>& data);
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
    // Eight steps of work, each followed by a progress frame (16 to 128);
    // the fault point of the phase lies after the fourth.
    void progressPhase(std::uint32_t total, const std::function<bool(std::uint32_t, std::uint32_t)>& step,
                       const char* flashWork);
    // Splits a flash range around the protected range of the record.
    bool forEachUnprotected(std::uint32_t start, std::uint32_t length,
                            const std::function<bool(std::uint32_t, std::uint32_t)>& action) const;

    const SimOptions& m_options;
    SimFlash& m_flash;
    SimJobResult m_result;
    SimChannel m_channel;
    const SimChip* m_chip;
    SimFamily m_family;
    std::uint8_t m_syncByte;
    std::string m_chipName;
    std::time_t m_hostOpenedAt = 0;            // when the host opened its port for this job
    SimChannel::Clock::time_point m_xSentAt{}; // when the 'X' left
    std::size_t m_outstandingSyncs = 0;
    std::uint8_t m_lastCheck = 0;                  // the check value of the last length exchanged
    std::uint8_t m_checkValue = 0;                 // the DRAM program's, which the host sends back after 'A'
    SimChannel::Clock::time_point m_checkSentAt{}; // when the last 'v' or 'w' left
};
