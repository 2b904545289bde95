#pragma once

// The window's event loop measured by a pulse: a 1 ms timer on the
// window's thread. A gap between two of its firings is time in which the
// thread handled nothing else, the event loop's stall. Marks stamp the
// steps and statuses of a job, so that each gap can be placed, and the
// scheduler's counts split each gap into time the thread ran, waited for a
// CPU, or slept.

#include "bench/benchsupport.h"

#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

class JobSession;

namespace Bench {

class StallMeter : public QObject
{
public:
    struct Mark
    {
        Clock::time_point at;
        std::string text;
    };
    struct Gap
    {
        Clock::time_point from;
        Clock::time_point to;
        bool preparing = false; // the image was being prepared when the gap began
        // Where the window's thread spent the gap, from the scheduler: on a
        // CPU (running code of its own), waiting for one (ready, but other
        // threads or processes ran), or neither (blocked in the kernel: a
        // file sync, a lock, a sleep).
        double runningMs = 0;
        double waitingMs = 0;

        double ms() const { return secondsBetween(from, to) * 1000.0; }
        double blockedMs() const;
    };

    // Made on the window's thread, whose scheduler counts it reads.
    StallMeter();
    ~StallMeter() override;

    // The session whose image preparation the gaps are marked with; null:
    // none.
    void watch(const JobSession* session) { m_session = session; }

    void start();
    void stop();
    void mark(const std::string& text);

    Clock::time_point startedAt() const { return m_start; }
    double seconds() const { return secondsBetween(m_start, m_end); }
    long ticks() const { return m_ticks; }
    double longestMs() const { return m_longestMs; }
    int gapsLongerThan(double ms) const;
    std::vector<Gap> longest(int count) const;
    // The last mark at or before the moment, and those inside (from, to].
    std::string markAt(Clock::time_point at) const;
    std::vector<std::string> marksDuring(Clock::time_point from, Clock::time_point to) const;
    const std::vector<Mark>& marks() const { return m_marks; }

private:
    // The thread's time on a CPU and waiting for one, in nanoseconds.
    struct SchedTimes
    {
        double running = 0;
        double waiting = 0;
    };

    void tick();
    SchedTimes schedTimes() const;

    int m_schedstat = -1; // this thread's: the meter is made on the window's thread
    SchedTimes m_lastSched;
    const JobSession* m_session = nullptr;
    QTimer m_timer;
    Clock::time_point m_start{};
    Clock::time_point m_end{};
    Clock::time_point m_last{};
    bool m_wasPreparing = false;
    long m_ticks = 0;
    double m_longestMs = 0;
    std::vector<Gap> m_gaps;
    std::vector<Mark> m_marks;
};

// The longest gaps, each with the moment it began (seconds from the
// meter's start, which `since` names), where the thread spent it, the mark
// it began in and the marks during it.
void printLongestGaps(const StallMeter& meter, const char* since);

} // namespace Bench
