#pragma once

#include "engine/protocol/targetparams.h"

#include <cstdint>
#include <optional>

// The arithmetic of the two progress bars: the sub-progress of the phase in
// hand and the main progress of the whole job, in percent. The worker adds
// the phase's base (set by the phase commands: 25 after the transfer, 50
// while erasing, 75 while writing; 33 and 66 in an erase) to what the
// phase has done.
namespace Progress {

// A progress frame's argument, of which 128 is 100 %: the phase's
// sub-progress (past 100 where the board sends more than 128).
int PhaseSubPercent(std::uint8_t argument);

// The main progress for a progress frame: a phase adds 25 points to the
// base, 33.3 in an erase. None for a mode that has no main progress model.
std::optional<int> PhaseMainPercent(std::uint8_t workMode, int base, std::uint8_t argument);

// A dump's share of its section received so far: the sub-progress, and the
// main progress, where the reception is the last 75 points behind base.
// sectionSize must not be 0.
int DumpSubPercent(std::uint64_t received, std::uint64_t sectionSize);
int DumpMainPercent(std::uint64_t received, std::uint64_t sectionSize, int base);

} // namespace Progress
