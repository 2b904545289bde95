/*
 * Extrapolates a phase's remaining time linearly from its start and its last percentage, both kept
 * on the caller's clock.
 */
#include "cli/phaseestimate.h"

#include <algorithm>

void PhaseEstimate::restart(std::int64_t nowMs)
{
    m_startMs = nowMs;
    m_percent = 0;
}

void PhaseEstimate::progress(int percent, std::int64_t nowMs)
{
    if (percent < m_percent)
        restart(nowMs);
    m_percent = std::clamp(percent, 0, 100);
}

std::optional<std::int64_t> PhaseEstimate::leftMs(std::int64_t nowMs) const
{
    if (m_percent <= 0 || m_percent >= 100)
        return std::nullopt;
    const std::int64_t spent = std::max<std::int64_t>(0, nowMs - m_startMs);
    // 10 s spent at 25% gives 10 * 75 / 25 = 30 s left.
    return spent * (100 - m_percent) / m_percent;
}
