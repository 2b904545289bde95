#pragma once

#include <cstdint>
#include <optional>

// The time left in the current phase of a job, from the phase's own
// progress (the sub-progress bar): the phase has taken so long for so many
// percent, so the rest takes as long again per percent. The estimate
// counts from the phase's start to now, so a board that stalls makes it
// grow rather than run down to a time that has passed. A new status, or a
// percentage that falls back, starts a new phase.
class PhaseEstimate
{
public:
    void restart(std::int64_t nowMs);
    void progress(int percent, std::int64_t nowMs);

    // Milliseconds left; nothing before the phase's first progress or once
    // it is complete.
    std::optional<std::int64_t> leftMs(std::int64_t nowMs) const;

private:
    std::int64_t m_startMs = 0;
    int m_percent = 0;
};
