#pragma once

// What a simulated board is built as, and what it reports about each job.
// The board, its sessions and the programs and tests around it share these
// types; they depend on nothing of the tool, so the board judges a host by
// its own understanding of the protocol and never by the host's code.

#include "sim/simfaults.h"
#include "sim/simphase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SimJobResult;

// How a simulated board is built and how strictly it behaves.
struct SimOptions
{
    std::uint8_t chipCode = 0;     // a chip code of the board's chip table (0 is the TQ207V)
    std::uint16_t xtalKHz = 27000; // 27000, 16000, 13500, 8000 or 4000
    // The board's hardware, which the record of the first-stage block must
    // describe: list positions as the host's option lists number them.
    std::uint8_t flashIf = 0;    // 0 parallel, 1 SPI, 2 NAND
    std::uint8_t memType = 0;    // 0 SDRAM, 1 DDRAM
    std::uint8_t memSize = 0;    // 0 64 Mbit, 1 128 Mbit, 2 256 Mbit, 3 512 Mbit
    std::uint8_t sdramMode = 0;  // 0 full-page, 1 burst
    std::string flashPath;       // the flash file; created erased when missing
    std::uint32_t flashSize = 0; // 0: an existing file's size, or SimFlash::DefaultSize
    // The operator's file of the downloads this board receives, when known:
    // the image header and the gzip member's time are checked against it.
    std::string imageFile;
    std::vector<SimFault> faults;
    bool fast = false; // bytes move as fast as the pseudo-terminal carries them
    bool once = false; // one job, then the board ends
    // After a job the board stays silent until its reset is pressed
    // (SimBoard::pressReset), as a board whose boot ROM does not come back
    // by itself; otherwise the boot ROM's signs of life resume at once.
    bool waitForReset = false;
    // After a job the board stays silent this long and then starts its boot
    // ROM again by itself, as when an operator swaps in the next board; a
    // reset pressed earlier starts it at once. 0: no such pause.
    int restartAfterMs = 0;

    int signIntervalMs = 100;  // between two signs of life of the boot ROM
    int hostTimeoutMs = 10000; // how long the board waits for bytes the host owes it
    int settleMs = 500;        // the line must stay quiet this long after a job's last word
    int stallMs = 5000;        // length of a stall fault that names none
    // How long the DRAM program needs after 'A' before it can take the
    // check byte; a paced board reports a host that sends it sooner.
    int initTimeMs = 500;

    // Called on the board's thread. onDeviation gets the job's number and
    // "phase: what was wrong" the moment a deviation is seen; onNote gets a
    // trace of what the board does; onJobEnd gets each finished job;
    // onVanish comes just before a vanishing board closes its
    // pseudo-terminal, so that whatever names the device goes first.
    std::function<void(int, const std::string&)> onDeviation;
    std::function<void(const std::string&)> onNote;
    std::function<void(const SimJobResult&)> onJobEnd;
    std::function<void()> onVanish;
};

// The jobs a board knows, numbered as the record's work mode.
enum class SimMode : std::uint8_t { Download = 0, Erase = 1, Dump = 2 };

// The 28-byte record of the first-stage block as the board decodes it.
struct SimRecord
{
    std::uint8_t workMode = 0;
    std::uint8_t chipCode = 0;
    std::uint16_t xtalKHz = 0;
    std::uint8_t flashIf = 0;
    std::uint8_t memType = 0;
    std::uint8_t memSize = 0;
    std::uint8_t reserved7 = 0;
    std::uint32_t sectionStart = 0;
    std::uint32_t sectionSize = 0;
    std::uint8_t reserved16 = 0;
    std::uint8_t sdramMode = 0;
    std::uint8_t reserved18[2] = {0, 0};
    std::uint32_t protectedStart = 0;
    std::uint32_t protectedLen = 0;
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
    SimRecord params;            // decoded from the family's byte order
    SimPhase lastPhase = SimPhase::Sync;
    std::vector<std::string> deviations; // "phase: what was wrong", in the order seen
    // A download's image came as the best compression's member (XFL 2).
    bool bestCompression = false;

    SimMode mode() const { return static_cast<SimMode>(params.workMode); }
    bool clean() const { return outcome == Outcome::Completed && deviations.empty(); }
};

const char* SimOutcomeName(SimJobResult::Outcome outcome);
