#pragma once

#include <QString>

#include <cstdint>

// How a front end watches a running job: which stages expect the board to
// report, how long a silence may last, and what to tell the operator when
// it lasts longer. The window and the command-line front end share these
// rules, so both explain a stall the same way.

// Stages in which the board is busy on its own (erasing, writing) or the job
// has ended stop the watchdog; every other stage, including the 0 before
// the first report, re-arms it.
bool IsWatchedStage(std::uint8_t stage);

// Seconds of silence allowed: 16 plus one per whole 128 KiB of the section,
// held in 8 bits (a count of 0 means 256 seconds).
std::uint8_t WatchdogSeconds(std::uint32_t sectionSize);

// The message shown when the watchdog runs out in stage.
QString TimeoutMessage(std::uint8_t stage);

// Bytes a second that the line carries at the job's 115200 baud (8N1).
inline constexpr std::uint32_t LineBytesPerSecond = 11520;

// How long a front end without an operator (a script) waits for any report
// in the stages that the watchdog leaves alone (sending the image, erasing,
// writing), where the window waits for its operator's Cancel: a minute plus
// twice the time the whole section takes on the line, enough for the
// image to be sent and for the board to report its next step.
int UnwatchedSilenceSeconds(std::uint32_t sectionSize);

// How long a whole job may run where no operator watches it, from the
// board's first answer to its end: ten minutes plus four times the
// section's time on the line (the image or the dump, a read-back, the
// board's own erasing and writing), far more than an honest board needs.
// It ends the job of a board that keeps reporting without end, which no
// silence limit catches. At most the 24 days that a timer counts.
int JobLimitSeconds(std::uint32_t sectionSize);

// The watchdog's count, driven by the engine's reports and a one-second
// tick, with the 8-bit wrap of the window's counter: after it fires it goes
// on from 255, so the message comes again 256 seconds later.
class StageWatchdog
{
public:
    explicit StageWatchdog(std::uint32_t sectionSize = 0) : m_sectionSize(sectionSize) {}

    void setSectionSize(std::uint32_t sectionSize) { m_sectionSize = sectionSize; }

    // Every progress report: a status report (wParam 0) changes the stage;
    // then the count starts afresh in a watched stage and stops otherwise.
    void onProgressReport(int wParam, std::intptr_t lParam);

    // A cancel stops the watchdog.
    void stop() { m_running = false; }

    bool isRunning() const { return m_running; }
    std::uint8_t stage() const { return m_stage; }

    // One second has passed; true when the count has just reached 0.
    bool tick();

private:
    std::uint32_t m_sectionSize;
    std::uint8_t m_stage = 0;
    std::uint8_t m_secondsLeft = 0;
    bool m_running = false;
};

// The sub-progress shown while a burst is sent without feedback from the
// board: an assumed 12800 bytes a second, in ticks of 100 ms.
class BurstEstimate
{
public:
    static constexpr int TickMs = 100;

    void start(std::uint32_t totalBytes);
    void stop() { m_running = false; }
    bool isRunning() const { return m_running; }

    // One tick has passed; returns the percentage to show (at most 100). The
    // estimate stops by itself once it has reached 100.
    int tick();

private:
    std::uint32_t m_total = 0;
    std::uint32_t m_sent = 0;
    bool m_running = false;
};
