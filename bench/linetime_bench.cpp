// End-to-end line time of the serial link: quorvell-cli against quorvell-sim
// pacing its line at 115200 baud (crystal 27 MHz, so the boot stage runs at
// 115200 as well), both as real processes on a real pseudo-terminal.
//
// The 8N1 line carries 11520 bytes a second. Each phase below is timed from
// the moment the front end's progress line that opens it arrives on its
// stderr (plain lines, one per change, since stderr is a pipe) to the line
// that closes it, and compared with the time the bytes need on the line:
//
//   data phase   "Send data..." to the first line whose main progress is
//                past 25 %, that is the board's first decompression
//                progress frame, which it sends once it holds the whole
//                compressed image; line time = compressed bytes / 11520 s
//   DRAM image   "Send DRAM bin" to "Run bootload" (the board's 'A' after
//                the whole image); line time = image length / 11520 s
//   dump         "Receive data..." to "Mission completed"; line time =
//                section size / 11520 s
//
// The ratio measured / line time is the figure of merit (goal: 1.02 at
// most). The host's CPU time (user + system of quorvell-cli, from wait4) over
// the whole 2 MiB download, as a share of its wall time, goes with it (goal:
// below 5 %). The board traces every frame with --verbose; those lines are
// stamped too, which splits a phase into what the host and the board did.
//
// Cases: Download2MiB and Dump2MiB on a TQ664 (section "All", 2 MiB of
// random bytes; each also times its DRAM image C), and DramImage for one chip
// of each DRAM image (A, B, C) through an erase of a small section. The
// floor printed beside each ratio adds the protocol's own pauses to the line
// time: the best that any host and board can do.
//
// Every run gets fresh directories for XDG_CONFIG_HOME and TMPDIR and its
// own flash file, so the user's settings are never touched. The runs take
// minutes (2 MiB at 11520 bytes a second is three of them), so each
// benchmark runs once.

#include "bench/benchmarkcases.h"
#include "bench/benchsupport.h"
#include "engine/images/targetimages.h"
#include "options/optioncatalog.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace Bench;

constexpr double RatioGoal = 1.02;
constexpr double CpuShareGoal = 5.0; // percent
// A small section for runs that are only after the boot stage.
constexpr char SmallSectionName[] = "Common Data";

std::size_t dramImageLength(const std::string& chip)
{
    const int position = IndexOfText(ChipModelTable, chip);
    return DramImage(DramImageForChip(ChipCodeFromIndex(position))).size;
}

// ---------------------------------------------------------------- markers

// The pauses that the protocol itself puts into a phase: before the DRAM
// image and after the dump's closing byte.
constexpr double DramPauseSeconds = 0.050;
constexpr double DumpEndPauseSeconds = 0.100;

Phase dramPhase(const JobRun& run, const std::string& chip)
{
    Phase phase{"DRAM image (" + chip + ")", double(dramImageLength(chip)), DramPauseSeconds, -1, {}};
    const int start = findStatus(run.progress, 0, "Send DRAM bin");
    const int end = findStatus(run.progress, start, "Run bootload");
    if (!timePhase(phase, run, start, end))
        return phase;
    const auto checkSent = findTrace(run.boardTrace, "frame 'v'");
    const auto runSent = findTrace(run.boardTrace, "frame 'c' 'A'");
    addPart(phase, "board: 'v' sent to 'A' sent", checkSent, runSent);
    addPart(phase, "host: 'A' sent to \"Run bootload\" shown", runSent, run.progress[std::size_t(end)].at);
    return phase;
}

Phase dumpPhase(const JobRun& run)
{
    Phase phase{"dump, 2 MiB", double(AllSectionBytes), DumpEndPauseSeconds, -1, {}};
    const int start = findStatus(run.progress, 0, "Receive data...");
    const int end = findStatus(run.progress, start, "Mission completed");
    if (!timePhase(phase, run, start, end))
        return phase;
    const auto readySent = findTrace(run.boardTrace, "frame 'c' 'G'");
    const auto streamed = findTrace(run.boardTrace, "dump streamed");
    addPart(phase, "board: 'G' sent to the last byte handed to the line", readySent, streamed);
    addPart(phase, "host: last byte handed to \"Mission completed\" shown", streamed,
            run.progress[std::size_t(end)].at);
    return phase;
}

// ---------------------------------------------------------------- report

struct Summary
{
    std::vector<Phase> phases;
    std::vector<std::string> notes;
};

Summary& summary()
{
    static Summary instance;
    return instance;
}

void report(benchmark::State& state, const std::string& counter, const Phase& phase)
{
    state.counters[counter] = phase.ratio();
    summary().phases.push_back(phase);
}

void reportCpu(benchmark::State& state, const std::string& what, const JobRun& run)
{
    const double cli = cpuSeconds(run.cliUsage);
    const double board = cpuSeconds(run.boardUsage);
    const double share = run.cliWall > 0 ? 100.0 * cli / run.cliWall : 0;
    state.counters["cli_cpu_pct"] = share;
    // Each wake-up of a thread is a voluntary context switch: with the CPU
    // time they tell what one arrival or one chunk costs the host.
    char text[384];
    std::snprintf(
        text, sizeof text,
        "%s: quorvell-cli %.2f s CPU (user %.2f, system %.2f) in %.1f s wall = %.2f %% (goal < %.0f %%: "
        "%s), %ld voluntary context switches; quorvell-sim %.2f s CPU in %.1f s",
        what.c_str(), cli, seconds(run.cliUsage.ru_utime), seconds(run.cliUsage.ru_stime), run.cliWall, share,
        CpuShareGoal, share < CpuShareGoal ? "met" : "MISSED", run.cliUsage.ru_nvcsw, board, run.boardWall);
    summary().notes.push_back(text);
}

// ---------------------------------------------------------------- cases

void BM_Download(benchmark::State& state, const std::string& chip)
{
    for (auto _ : state) {
        const JobRun run = runCliJob({chip, "download", AllSectionName, randomBytes(AllSectionBytes, 1), {}});
        if (skippedWithError(state, run.error))
            return;
        const Phase data = dataPhase(run, "data phase, 2 MiB incompressible");
        state.SetIterationTime(std::max(data.measured, 1e-9));
        report(state, "data_ratio", data);
        report(state, "dram_ratio", dramPhase(run, chip));
        reportCpu(state, "download of 2 MiB (" + chip + ")", run);
        state.counters["packed_bytes"] = double(run.packedLength);
    }
}

void BM_Dump(benchmark::State& state, const std::string& chip)
{
    for (auto _ : state) {
        const JobRun run = runCliJob({chip, "dump", AllSectionName, {}, randomBytes(AllSectionBytes, 2)});
        if (skippedWithError(state, run.error))
            return;
        const Phase dump = dumpPhase(run);
        state.SetIterationTime(std::max(dump.measured, 1e-9));
        report(state, "dump_ratio", dump);
        report(state, "dram_ratio", dramPhase(run, chip));
        reportCpu(state, "dump of 2 MiB (" + chip + ")", run);
    }
}

// An erase of a small section: the boot stage with the chip's DRAM image and
// little else.
void BM_DramImage(benchmark::State& state, const std::string& chip)
{
    for (auto _ : state) {
        const JobRun run = runCliJob({chip, "erase", SmallSectionName, {}, {}});
        if (skippedWithError(state, run.error))
            return;
        const Phase dram = dramPhase(run, chip);
        state.SetIterationTime(std::max(dram.measured, 1e-9));
        report(state, "dram_ratio", dram);
    }
}

void printSummary()
{
    if (summary().phases.empty())
        return;
    std::printf("\nLine time at 115200 baud 8N1 (%.0f bytes/s); goal: measured / line time <= %.2f\n",
                double(LineBytesPerSecond), RatioGoal);
    std::printf("(floor: line time plus the protocol's own pauses, the best ratio the protocol allows)\n");
    printPhaseHeader();
    for (const Phase& phase : summary().phases)
        printPhase(phase, phase.ratio() <= RatioGoal ? "met" : "MISSED");
    if (!summary().notes.empty()) {
        std::printf("\nHost CPU over the whole job (user + system from wait4):\n");
        for (const std::string& note : summary().notes)
            std::printf("  %s\n", note.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    for (const std::string chip : {"TQ664"}) {
        registerOnce("Download2MiB/" + chip, benchmark::kSecond, BM_Download, chip);
        registerOnce("Dump2MiB/" + chip, benchmark::kSecond, BM_Dump, chip);
    }
    // One chip for each DRAM image: A, B and C.
    for (const std::string chip : {"TQ207V", "TQ432", "TQ664"})
        registerOnce("DramImage/" + chip, benchmark::kSecond, BM_DramImage, chip);
    if (!runRegisteredBenchmarks(argc, argv))
        return 1;
    printSummary();
    return 0;
}
