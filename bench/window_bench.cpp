// The operator's window at work: the real CDownloadDlg on a real
// QApplication (offscreen unless QT_QPA_PLATFORM says otherwise), with its
// real window timers, driven as an operator drives it (list entries chosen
// with keys, buttons clicked), against quorvell-sim as a process of its own
// pacing its line at 115200 baud and registered as COM9. Only the boxes and
// the file dialog are stand-ins that answer without a person. The whole
// process works in a sandbox (XDG_CONFIG_HOME and TMPDIR), which the board
// shares, so its registration reaches the window's port list. The window
// is driven by windowdriver.h (cancel_bench drives it too), the runs are in
// windowruns.h and the event loop's pulse in stallmeter.h; this file holds
// the cases, their images and their reports.
//
// Responsiveness/WholeImage16MiB: a download of a 16 MiB whole flash image
// (magic word 0x55AA55AA at offset 0) into section "All", whose 2 MiB the
// window cuts out and compresses while the board boots. The bytes are only
// partly compressible, so the transfer takes about a minute. A 1 ms timer
// on the window's thread measures the event loop: the longest gap between
// two of its firings across the whole job is the longest stall (goal:
// under 50 ms). The longest gaps are listed with the moment they began, the
// step or status the window was in, what happened during the gap, and
// whether the image was being prepared, and each gap is split by the
// scheduler's counts into time the thread ran, waited for a CPU, or slept.
//
// Responsiveness/IdleLoop: the same 1 ms timer on an event loop with nothing
// to do for a minute, the floor that the machine itself sets.
//
// GangView/SixteenPorts: the window in its gang layout, pinned by a
// configuration with "GangPorts" (COM41 to COM56), downloads 256 KiB of
// random bytes into section "All" on 16 quorvell-sim processes paced at
// 115200 baud, one per port, with one press of Download. Each port's data
// phase is timed from its station port's signals as the window's thread
// handles them, as LineTime times the single port's. Goals: every port at
// 0.99 of its line or better, the process's CPU time (window, 16 workers,
// preparation) under 5 % of the job's wall time, and its peak memory
// growing by a few MiB per port at most. The 1 ms pulse measures the event
// loop meanwhile.
//
// LineTime/WindowVsCli: a download of 2 MiB of random bytes into section
// "All", through the window and then through quorvell-cli, on the same
// image. Both data phases are timed alike (see benchsupport.h): the
// window's from the job session's signals, stamped as the window's thread
// handles them, the CLI's from its progress lines. Goal: the two fractions
// of line time differ by 0.01 at most.

#include "bench/benchmarkcases.h"
#include "bench/benchsupport.h"
#include "bench/stallmeter.h"
#include "bench/windowdriver.h"
#include "bench/windowruns.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace Bench;

constexpr double StallGoalMs = 50.0;
constexpr double LineRatioGoal = 0.01;
constexpr std::uint32_t WholeImageBytes = 16u << 20;
constexpr auto IdleLoopTime = std::chrono::seconds(60);
constexpr std::uint32_t GangImageBytes = 256 * 1024;
constexpr double FractionGoal = 0.99;
constexpr double CpuShareGoal = 5.0;  // percent
constexpr double MemoryGoalMiB = 4.0; // per port

// ---------------------------------------------------------------- images

// A whole flash image whose bytes compress to about two fifths: every
// 4 KiB block is random bytes for its first 1600 and a repeated text for
// the rest, so the 2 MiB section takes about 70 s on the line.
QByteArray partlyCompressibleWholeImage()
{
    constexpr int Block = 4096;
    constexpr int RandomPart = 1600;
    QByteArray image = randomBytes(WholeImageBytes, 7);
    const QByteArray text = QByteArrayLiteral("Quorvell whole flash image, ");
    for (qsizetype block = 0; block < image.size(); block += Block) {
        for (qsizetype i = RandomPart; i < Block; ++i)
            image[block + i] = text[i % text.size()];
    }
    // The magic word 0x55AA55AA, little-endian, at offset 0.
    image.replace(0, 4, QByteArray::fromHex("AA55AA55"));
    return image;
}

// ---------------------------------------------------------------- report

void printStalls(const StallMeter& meter, const WindowRun& run)
{
    std::printf(
        "\nEvent loop of the window during a download of a 16 MiB whole image (section All, %lld bytes "
        "compressed, line time %.1f s)\n",
        static_cast<long long>(run.job.packedLength),
        double(run.job.packedLength) / double(LineBytesPerSecond));
    std::printf(
        "longest stall %.1f ms (goal < %.0f ms: %s); %ld firings of the 1 ms timer in %.1f s; gaps over "
        "16 ms: %d, over 50 ms: %d\n",
        meter.longestMs(), StallGoalMs, meter.longestMs() < StallGoalMs ? "met" : "MISSED", meter.ticks(),
        meter.seconds(), meter.gapsLongerThan(16), meter.gapsLongerThan(50));
    printLongestGaps(meter, "the choice of the file");
    std::printf("steps and statuses (seconds from the choice of the file):\n");
    std::string last;
    for (const StallMeter::Mark& mark : meter.marks()) {
        if (mark.text != last)
            std::printf("  %8.3f s  %s\n", secondsBetween(meter.startedAt(), mark.at), mark.text.c_str());
        last = mark.text;
    }
    std::printf("the process (window, worker, preparation) used %.2f s CPU in %.1f s\n", run.windowCpuSeconds,
                run.jobSeconds);
    std::fflush(stdout);
}

// ---------------------------------------------------------------- cases

void BM_Responsiveness(benchmark::State& state)
{
    const QByteArray image = partlyCompressibleWholeImage();
    for (auto _ : state) {
        StallMeter meter;
        const WindowRun run = runWindowJob(image, &meter);
        if (skippedWithError(state, run.job.error))
            return;
        state.SetIterationTime(meter.longestMs() / 1000.0);
        state.counters["longest_stall_ms"] = meter.longestMs();
        state.counters["job_s"] = run.jobSeconds;
        printStalls(meter, run);
    }
}

// The floor that the machine sets: the same pulse on an event loop that has
// nothing else to do, for about as long as the job. What the scheduler
// does to a thread that sleeps a millisecond at a time shows here too.
void BM_IdleLoop(benchmark::State& state)
{
    for (auto _ : state) {
        StallMeter meter;
        QEventLoop loop;
        QTimer::singleShot(IdleLoopTime, &loop, &QEventLoop::quit);
        meter.start();
        meter.mark("idle");
        loop.exec();
        meter.stop();
        state.SetIterationTime(meter.longestMs() / 1000.0);
        state.counters["longest_stall_ms"] = meter.longestMs();
        std::printf(
            "\nAn idle event loop, the same 1 ms timer for %.0f s: longest gap %.1f ms; gaps over 16 ms: "
            "%d, over 50 ms: %d\n",
            meter.seconds(), meter.longestMs(), meter.gapsLongerThan(16), meter.gapsLongerThan(50));
        printLongestGaps(meter, "the start");
        std::fflush(stdout);
    }
}

void BM_GangView(benchmark::State& state)
{
    const QByteArray image = randomBytes(GangImageBytes, 3);
    for (auto _ : state) {
        StallMeter meter;
        const GangWindowRun run = runGangWindowJob(image, meter);
        if (skippedWithError(state, run.error))
            return;
        std::printf("\nThe gang view: %d boards paced at 115200 baud, 256 KiB random into All, one press of "
                    "Download\n",
                    GangBoards);
        std::printf("%-8s %10s %10s %11s %9s  %s\n", "port", "bytes", "line s", "measured s", "fraction",
                    "goal");
        double lowest = 1e9;
        int met = 0;
        for (std::size_t i = 0; i < run.jobs.size(); ++i) {
            const Phase data = dataPhase(run.jobs[i], run.ports[i]);
            const double fraction = data.measured > 0 ? data.lineSeconds() / data.measured : 0;
            lowest = std::min(lowest, fraction);
            met += fraction >= FractionGoal ? 1 : 0;
            std::printf("%-8s %10.0f %10.3f %11.3f %9.4f  %s\n", run.ports[i].c_str(), data.bytes,
                        data.lineSeconds(), data.measured, fraction,
                        fraction >= FractionGoal ? "met" : "MISSED");
        }
        const double share = 100.0 * run.cpuSeconds / run.jobSeconds;
        const double perPort = (run.peakAfterMiB - run.residentBeforeMiB) / GangBoards;
        std::printf("lowest fraction %.4f; goal met on %d of %d ports\n", lowest, met, GangBoards);
        std::printf(
            "the process (window, %d workers, preparation): %.2f s CPU in %.1f s = %.2f %% (goal < %.0f "
            "%%: %s)\n",
            GangBoards, run.cpuSeconds, run.jobSeconds, share, CpuShareGoal,
            share < CpuShareGoal ? "met" : "MISSED");
        std::printf(
            "memory: %.1f MiB resident before the job, peak %.1f MiB: %.2f MiB per port (goal <= %.0f "
            "MiB: %s)\n",
            run.residentBeforeMiB, run.peakAfterMiB, perPort, MemoryGoalMiB,
            perPort <= MemoryGoalMiB ? "met" : "MISSED");
        std::printf("longest stall of the event loop %.1f ms; gaps over 16 ms: %d, over 50 ms: %d\n",
                    meter.longestMs(), meter.gapsLongerThan(16), meter.gapsLongerThan(50));
        printLongestGaps(meter, "the choice of the file");
        std::fflush(stdout);
        state.SetIterationTime(run.jobSeconds);
        state.counters["lowest_fraction"] = lowest;
        state.counters["cpu_percent"] = share;
    }
}

void BM_LineTime(benchmark::State& state)
{
    const QByteArray image = randomBytes(AllSectionBytes, 1);
    for (auto _ : state) {
        const WindowRun window = runWindowJob(image, nullptr);
        if (skippedWithError(state, window.job.error))
            return;
        const JobRun cli = runCliJob({WindowChip, "download", AllSectionName, image, {}});
        if (skippedWithError(state, cli.error))
            return;
        const Phase windowPhase = dataPhase(window.job, "window: data phase, 2 MiB random");
        const Phase cliPhase = dataPhase(cli, "quorvell-cli: same image");
        const double difference = windowPhase.ratio() - cliPhase.ratio();
        const bool met =
            windowPhase.measured > 0 && cliPhase.measured > 0 && std::abs(difference) <= LineRatioGoal;
        state.SetIterationTime(std::max(windowPhase.measured, 1e-9));
        state.counters["window_ratio"] = windowPhase.ratio();
        state.counters["cli_ratio"] = cliPhase.ratio();
        state.counters["difference"] = difference;

        std::printf("\nData phase at 115200 baud 8N1 (%.0f bytes/s), the window against quorvell-cli\n",
                    double(LineBytesPerSecond));
        printPhaseHeader();
        printPhase(windowPhase, "");
        printPhase(cliPhase, "");
        std::printf("window - cli = %+.4f (goal: within %.2f: %s)\n", difference, LineRatioGoal,
                    met ? "met" : "MISSED");
        std::printf("CPU: the window's process %.2f s in %.1f s; quorvell-cli %.2f s in %.1f s\n",
                    window.windowCpuSeconds, window.jobSeconds, cpuSeconds(cli.cliUsage), cli.cliWall);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The whole process, and the boards it starts, work in a sandbox: the
    // window's profile store and its temporary files never touch the user's.
    const Sandbox sandbox;
    if (!sandbox.enter())
        return 2;
    const auto application = makeWindowApplication(argc, argv);

    registerOnce("Responsiveness/WholeImage16MiB", benchmark::kMillisecond, BM_Responsiveness);
    registerOnce("Responsiveness/IdleLoop", benchmark::kMillisecond, BM_IdleLoop);
    registerOnce("GangView/SixteenPorts", benchmark::kSecond, BM_GangView);
    registerOnce("LineTime/WindowVsCli", benchmark::kSecond, BM_LineTime);
    return runRegisteredBenchmarks(argc, argv) ? 0 : 1;
}
