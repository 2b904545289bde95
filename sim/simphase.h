#pragma once

#include <optional>
#include <string_view>

// The steps of one job as the board lives through them. Deviations name the
// step in which they were seen, and faults name the step at which they
// strike.
enum class SimPhase {
    Sync,       // signs of life until the sync byte
    Block,      // 'X', the announcement word and the first-stage block
    DramLength, // 'B', the DRAM program's length, 'v'
    Dram,       // the DRAM program
    Run,        // 'A', the switch to 115200 baud, the check byte
    Header,     // 'V' and the 8-byte image header
    DataLength, // 'D', the compressed image's length, 'w'
    Transfer,   // the compressed image
    Decompress, // progress while decompressing
    Erase,      // 'H' and progress
    Write,      // 'I' and progress
    Copy,       // 'F' and progress (dump: flash to DRAM)
    Dump,       // 'G', the start byte, the section's bytes, the closing byte
    End,        // after the last frame: the line must stay quiet
};

std::string_view SimPhaseName(SimPhase phase);
std::optional<SimPhase> SimPhaseFromName(std::string_view name);
