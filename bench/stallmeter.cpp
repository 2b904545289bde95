/*
 * Turns a 1 ms timer into a record of how long the event loop went without handling it. Each
 * firing closes the gap since the previous one, splits it by the change in the thread's scheduler
 * counts, and keeps it if it is long enough to report. Marks share the gaps' clock, so the report
 * can place each gap among them afterwards.
 */
#include "bench/stallmeter.h"

#include "job/jobsession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Bench {

namespace {

// Gaps of the 1 ms pulse longer than this are kept for the report.
constexpr double NotedGapMs = 4.0;
constexpr int ListedGaps = 8;

} // namespace

double StallMeter::Gap::blockedMs() const
{
    // A 12 ms gap with 5 ms running and 3 ms waiting leaves 4 ms blocked. Clock and counts are
    // read at slightly different moments, so the remainder can dip below zero and is clamped.
    return std::max(0.0, ms() - runningMs - waitingMs);
}

// The path resolves to the opening thread, and the descriptor stays with that thread's counts.
StallMeter::StallMeter() : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &StallMeter::tick);
}

StallMeter::~StallMeter()
{
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

void StallMeter::start()
{
    // Both baselines must be set before the timer runs, since the first tick subtracts them.
    m_lastSched = schedTimes();
    m_start = m_last = Clock::now();
    m_timer.start();
}

void StallMeter::stop()
{
    // Closes the gap still open, so a stall running up to the stop is counted.
    tick();
    m_timer.stop();
    m_end = Clock::now();
}

void StallMeter::mark(const std::string& text)
{
    m_marks.push_back({Clock::now(), text});
}

int StallMeter::gapsLongerThan(double ms) const
{
    // Only gaps above NotedGapMs are stored, so a smaller threshold would count too few.
    return int(std::count_if(m_gaps.begin(), m_gaps.end(), [ms](const Gap& gap) { return gap.ms() > ms; }));
}

std::vector<StallMeter::Gap> StallMeter::longest(int count) const
{
    std::vector<Gap> gaps = m_gaps;
    std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.ms() > b.ms(); });
    gaps.resize(std::min<std::size_t>(gaps.size(), std::size_t(count)));
    return gaps;
}

std::string StallMeter::markAt(Clock::time_point at) const
{
    std::string text = "(before the first mark)";
    for (const Mark& mark : m_marks) {
        if (mark.at <= at)
            text = mark.text;
    }
    return text;
}

std::vector<std::string> StallMeter::marksDuring(Clock::time_point from, Clock::time_point to) const
{
    std::vector<std::string> texts;
    for (const Mark& mark : m_marks) {
        // A mark exactly at the start is left out here because markAt already reports it.
        if (mark.at > from && mark.at <= to)
            texts.push_back(mark.text);
    }
    return texts;
}

void StallMeter::tick()
{
    const Clock::time_point now = Clock::now();
    const SchedTimes sched = schedTimes();
    // The preparation flag is the one seen at the previous tick, when this gap began; nanoseconds
    // become milliseconds.
    const Gap gap{m_last, now, m_wasPreparing, (sched.running - m_lastSched.running) / 1e6,
                  (sched.waiting - m_lastSched.waiting) / 1e6};
    m_lastSched = sched;
    m_longestMs = std::max(m_longestMs, gap.ms());
    if (gap.ms() > NotedGapMs)
        m_gaps.push_back(gap);
    const bool preparing = m_session && m_session->isPreparingImage();
    if (preparing != m_wasPreparing)
        mark(preparing ? "image preparation running" : "image preparation over");
    m_wasPreparing = preparing;
    m_last = now;
    ++m_ticks;
}

StallMeter::SchedTimes StallMeter::schedTimes() const
{
    char text[128] = {};
    SchedTimes times;
    // Reading at offset 0 fetches fresh counts through the same descriptor. On failure both stay
    // zero.
    if (m_schedstat >= 0 && ::pread(m_schedstat, text, sizeof text - 1, 0) > 0)
        std::sscanf(text, "%lf %lf", &times.running, &times.waiting);
    return times;
}

void printLongestGaps(const StallMeter& meter, const char* since)
{
    // The clock's own reading of the start lets other records of the same
    // moments (a trace, a second meter) be laid beside these.
    std::printf("the longest gaps (at: seconds from %s, at %.3f s of the monotonic clock):\n", since,
                std::chrono::duration<double>(meter.startedAt().time_since_epoch()).count());
    for (const StallMeter::Gap& gap : meter.longest(ListedGaps)) {
        std::printf(
            "  %7.1f ms at %8.3f s  (running %.1f, waiting for a CPU %.1f, blocked %.1f ms)  in %s%s\n",
            gap.ms(), secondsBetween(meter.startedAt(), gap.from), gap.runningMs, gap.waitingMs,
            gap.blockedMs(), meter.markAt(gap.from).c_str(), gap.preparing ? " [image being prepared]" : "");
        for (const std::string& text : meter.marksDuring(gap.from, gap.to))
            std::printf("               during it: %s\n", text.c_str());
    }
}

} // namespace Bench
