#pragma once

#include "sim/simphase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A misbehaviour that the board shows on purpose, so that the host's
// handling of a broken or unlucky board can be exercised.
enum class SimFaultKind {
    Silent,    // never sends a sign of life
    NoX,       // answers the sync byte with more signs of life, never 'X'
    BadVCheck, // answers the DRAM program's length with a wrong 'v' value
    BadWCheck, // answers the compressed image's length with a wrong 'w' value
    Error,     // sends the error frame 'e' letter at a phase
    Reject,    // answers the image header with 'c' 'P'
    Stall,     // stops talking and listening at a phase for a while
    Chatter,   // keeps reporting progress at a phase, and never goes on
    Vanish,    // closes the pseudo-terminal at a phase
    Flip,      // flips one bit of some of the bytes it sends after 'X'
    Drop,      // drops some of the bytes it sends after 'X'
    Spoil,     // a bad flash cell: one byte of a downloaded image is written wrong
};

struct SimFault
{
    SimFaultKind kind = SimFaultKind::Silent;
    SimPhase phase = SimPhase::Sync; // Error, Stall, Chatter, Vanish; Flip and Drop unless everyPhase
    bool everyPhase = false;         // Flip, Drop: every byte from 'X' on
    char errorLetter = 0;            // Error
    int stallMs = 0;                 // Stall; 0 takes the board's default
    std::uint32_t seed = 0;          // Flip, Drop
    std::uint32_t oneIn = 64;        // Flip, Drop: one byte in this many, on average
    std::uint32_t offset = 0;        // Spoil: the image's byte that is written inverted
    int onlyJob = 0;                 // 0: every job; else only the job with this number (from 1)
};

// Parses one fault as written on the command line:
//   silent | no-x | bad-v-check | bad-w-check | reject
//   error:L[@PHASE] | stall@PHASE[:MS] | chatter@PHASE | vanish@PHASE
//   flip:SEED[:N][@PHASE] | drop:SEED[:N][@PHASE] | spoil:OFFSET
// each optionally followed by #J to limit it to job J. Returns nothing and
// sets error when the text is not a fault.
std::optional<SimFault> ParseSimFault(std::string_view text, std::string* error);

// The phase an error frame strikes at when the fault names none: where the
// board would meet that error by itself.
SimPhase DefaultErrorPhase(char letter);

// The faults that apply to one job.
class SimFaultPlan
{
public:
    SimFaultPlan() = default;
    SimFaultPlan(const std::vector<SimFault>& faults, int jobNumber);

    bool has(SimFaultKind kind) const { return find(kind) != nullptr; }
    const SimFault* find(SimFaultKind kind) const;
    // The fault of this kind that strikes at phase, if any.
    const SimFault* at(SimFaultKind kind, SimPhase phase) const;
    bool empty() const { return m_faults.empty(); }

private:
    std::vector<SimFault> m_faults;
};
