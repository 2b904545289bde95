// The station loop soaked: one quorvell-cli loop on 16 ports serves 1000
// simulated boards, some of them faulty, and has to account for every one
// of them and hold its memory, threads and descriptors flat.
//
//   soak_bench [--ports N] [--boards N] [--seed N] [--faults PERCENT]
//
// Each port is a COM number (COM101 on) behind which quorvell-sim plays
// the port's boards one after another, unpaced (--fast), with a fault on
// PERCENT of them (default 30) from a generator seeded with --seed
// (soakboards.h): a silent board, which the soak pulls after a second; an
// error frame, a rejected header or a wrong check; a board that vanishes
// mid-job and takes its pseudo-terminal with it; a stall that outlasts the
// silence limit or the watchdog. Where a board takes its program with it,
// the next board comes in a new program on the same COM number. The loop
// downloads 24 KiB into section "Logo", records into a JSON-lines file and
// writes its events (--json), and runs until every board that answers has
// ended; then Ctrl-C, the loop's usual end.
//
// The run fails (exit 1, saying why) when a board is missing or counted
// twice: each port's summary lines, record lines and end events must be
// its boards, in order, each with the exit code its fault gives and
// recorded on the device of the program that played it, every end
// event's unit id once, and the port's tally as its boards. It fails
// too when quorvell-cli's threads or descriptors grew between the sample
// at the 100th board (a quarter of the boards in a shorter run) and the
// sample after the last, or its resident memory grew by more than 1 MiB.
// Descriptors of the ports themselves (the pseudo-terminal and its two
// lock files) come and go with the boards, so they are counted apart and
// must all belong to a board on the line at the last sample. A failed run
// keeps what every program said, stamped with the second of the run, in a
// folder it names.

#include "bench/benchsupport.h"
#include "bench/soakboards.h"
#include "bench/soakrecord.h"
#include "bench/soaksample.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Bench;
using namespace Soak;

constexpr char Chip[] = "TQ664";
constexpr char Section[] = "Logo";
constexpr std::uint32_t ImageBytes = 24 * 1024;
constexpr unsigned FirstCom = 101; // above the numbers the system's own ports have
constexpr int MaxPorts = 64;
constexpr char SilenceLimitSeconds[] = "5";
constexpr double MemoryToleranceMiB = 1.0;
constexpr int SampleEvery = 100;
constexpr auto Slice = std::chrono::milliseconds(50);
constexpr auto HangLimit = std::chrono::seconds(120); // with no board ending
constexpr auto SettleLimit = std::chrono::seconds(30);
constexpr char WaitingStatus[] = "Enter Download Progress...";

struct Options
{
    int ports = 16;
    int boards = 1000;
    std::uint64_t seed = 1;
    int faultPercent = 30;
};

class SoakRun
{
public:
    explicit SoakRun(const Options& options);

    // The whole run: the boards, the loop until the last board, Ctrl-C.
    // False when it could not go through; the verdict says why.
    bool run();
    void report() const;
    // Every reason the soak fails; empty when it passes.
    std::vector<std::string> verdict() const;
    // Writes what every program said, each line stamped with its second
    // of the run, and the record into a folder that stays; its path.
    std::string keepLogs() const;

private:
    // The run's steps, in order.
    bool startBoards();
    bool startLoop();
    bool serveBoards();
    bool settle();
    bool endLoop();

    // One turn of a step: the loop's new lines, the boards' programs.
    bool tendPorts();
    void takeLoopLines();
    void takeSample();
    std::vector<Child*> children();
    std::vector<PortBoards*> ports() const;
    std::string lastLines() const;
    bool fail(const std::string& why);

    void printBoards() const;
    void printSamples() const;
    void printDeviations() const;

    Options m_options;
    Sandbox m_sandbox;
    std::vector<std::unique_ptr<PortBoards>> m_ports;
    std::vector<std::string> m_labels;
    Child m_cli;
    int m_answering = 0;
    int m_boardsEnded = 0;
    int m_nextSample = 0;
    std::size_t m_errSeen = 0;
    std::vector<std::string> m_lastStatus; // per port
    std::vector<std::string> m_lastLine;
    std::vector<Sample> m_samples;
    BoardEnds m_ends; // what the loop told of its boards, once it has ended
    Clock::time_point m_began;
    int m_programsStarted = 0;
    std::string m_error;
};

SoakRun::SoakRun(const Options& options) : m_options(options)
{
    const std::vector<std::vector<BoardPlan>> decks =
        dealBoards(options.boards, options.ports, options.seed, options.faultPercent);
    const BoardSetting setting{Chip, m_sandbox.environment(), m_sandbox.filePath(QString())};
    for (int i = 0; i < options.ports; ++i) {
        m_ports.push_back(
            std::make_unique<PortBoards>(FirstCom + unsigned(i), decks[std::size_t(i)], setting));
        m_labels.push_back(m_ports.back()->label());
        m_answering += m_ports.back()->answering();
    }
    m_lastStatus.resize(m_ports.size());
    m_lastLine.resize(m_ports.size());
    m_nextSample = std::min(SampleEvery, std::max(1, m_answering / 4));
}

bool SoakRun::fail(const std::string& why)
{
    m_error = why;
    return false;
}

std::vector<PortBoards*> SoakRun::ports() const
{
    std::vector<PortBoards*> raw;
    for (const auto& port : m_ports)
        raw.push_back(port.get());
    return raw;
}

std::vector<Child*> SoakRun::children()
{
    std::vector<Child*> children = {&m_cli};
    for (const auto& port : m_ports)
        children.push_back(&port->live());
    return children;
}

bool SoakRun::run()
{
    m_began = Clock::now();
    const bool ran = startBoards() && startLoop() && serveBoards() && settle() && endLoop();
    m_cli.terminate();
    m_cli.drain();
    for (const auto& port : m_ports) {
        port->stop();
        m_programsStarted += int(port->programs().size());
    }
    m_ends = readBoardEnds(m_cli.lines(Child::Err), m_cli.lines(Child::Out),
                           readFile(m_sandbox.filePath(QStringLiteral("units.jsonl"))), m_labels);
    return ran;
}

bool SoakRun::startBoards()
{
    if (!m_sandbox.error().empty())
        return fail(m_sandbox.error());
    if (!writeFile(m_sandbox.imagePath(), randomBytes(ImageBytes, m_options.seed)))
        return fail("cannot write the image");
    for (const auto& port : m_ports) {
        if (!port->startProgram(&m_error))
            return false;
    }
    return true;
}

bool SoakRun::startLoop()
{
    std::vector<std::string> args = {cliProgram()};
    for (const std::string& label : m_labels) {
        args.push_back("--port");
        args.push_back(label);
    }
    for (const char* arg : {"--loop", "--json", "--mode", "download", "--section", Section, "--chip", Chip,
                            "--xtal", "27 MHz", "--silence-limit", SilenceLimitSeconds, "--record"})
        args.push_back(arg);
    args.push_back(m_sandbox.filePath(QStringLiteral("units.jsonl")).toStdString());
    args.push_back("--file");
    args.push_back(m_sandbox.imagePath().toStdString());
    std::string error;
    if (!m_cli.start(args, m_sandbox.environment(), &error))
        return fail("quorvell-cli: " + error);
    return true;
}

// The loop's new lines: each board's summary line counts it, and the
// samples fall on the boards they are due at.
void SoakRun::takeLoopLines()
{
    const std::vector<TimedLine>& lines = m_cli.lines(Child::Err);
    for (; m_errSeen < lines.size(); ++m_errSeen) {
        const std::optional<PortLine> line = portLine(lines[m_errSeen].text, m_labels);
        if (!line)
            continue;
        m_lastLine[line->port] = line->rest;
        if (summaryExitCode(line->rest)) {
            ++m_boardsEnded;
            if (m_boardsEnded == m_nextSample && m_boardsEnded < m_answering) {
                takeSample();
                m_nextSample = (m_boardsEnded / SampleEvery + 1) * SampleEvery;
            }
        } else if (const std::optional<StatusLine> status =
                       parseStatusLine({lines[m_errSeen].at, line->rest})) {
            m_lastStatus[line->port] = status->status;
        }
    }
}

void SoakRun::takeSample()
{
    std::set<std::string> devices;
    for (const auto& port : m_ports)
        devices.insert(port->liveDevice());
    if (std::optional<Sample> sample = sampleOf(m_cli.pid(), m_boardsEnded, devices))
        m_samples.push_back(std::move(*sample));
}

bool SoakRun::tendPorts()
{
    takeLoopLines();
    if (m_cli.exited())
        return fail("quorvell-cli ended by itself (exit " + std::to_string(m_cli.exitCode()) + ") after " +
                    std::to_string(m_boardsEnded) + " of " + std::to_string(m_answering) + " boards" +
                    lastLines());
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        if (!m_ports[i]->tend(Clock::now(), m_lastStatus[i] == WaitingStatus, &m_error))
            return false;
    }
    return true;
}

std::string SoakRun::lastLines() const
{
    std::string text = "; each port's last line:";
    for (std::size_t i = 0; i < m_labels.size(); ++i)
        text += "\n    " + m_labels[i] + ": " + m_lastLine[i];
    return text;
}

bool SoakRun::serveBoards()
{
    int endedBefore = 0;
    Clock::time_point lastEnd = Clock::now();
    while (m_boardsEnded < m_answering) {
        pump(
            children(), [&] { return m_cli.exited(); }, Clock::now() + Slice);
        if (!tendPorts())
            return false;
        if (m_boardsEnded != endedBefore) {
            endedBefore = m_boardsEnded;
            lastEnd = Clock::now();
        } else if (Clock::now() - lastEnd > HangLimit) {
            return fail("no board ended for " + std::to_string(HangLimit.count()) + " s after " +
                        std::to_string(m_boardsEnded) + " of " + std::to_string(m_answering) + lastLines());
        }
    }
    return true;
}

// After the last board every port waits for the next one, as it does
// between any two boards; the last sample is taken then.
bool SoakRun::settle()
{
    const Clock::time_point limit = Clock::now() + SettleLimit;
    const auto waiting = [&] {
        return std::all_of(m_lastStatus.begin(), m_lastStatus.end(),
                           [](const std::string& status) { return status == WaitingStatus; });
    };
    while (!waiting()) {
        if (Clock::now() > limit)
            return fail("the ports did not all wait for a next board within " +
                        std::to_string(SettleLimit.count()) + " s of the last" + lastLines());
        pump(
            children(), [&] { return m_cli.exited(); }, Clock::now() + Slice);
        if (!tendPorts())
            return false;
    }
    pump(
        children(), [&] { return m_cli.exited(); }, Clock::now() + std::chrono::milliseconds(500));
    if (!tendPorts())
        return false;
    takeSample();
    return true;
}

bool SoakRun::endLoop()
{
    ::kill(m_cli.pid(), SIGINT);
    if (!pump(
            children(), [&] { return m_cli.exited(); }, Clock::now() + std::chrono::seconds(30)))
        return fail("quorvell-cli did not end within 30 s of Ctrl-C" + lastLines());
    m_cli.drain();
    takeLoopLines();
    return true;
}

std::vector<std::string> SoakRun::verdict() const
{
    std::vector<std::string> reasons;
    if (!m_error.empty())
        reasons.push_back(m_error);
    const std::vector<std::string> problems = accountingProblems(m_ends, ports());
    reasons.insert(reasons.end(), problems.begin(), problems.end());
    if (m_error.empty() && m_cli.exitCode() != loopExitCode(ports()))
        reasons.push_back("quorvell-cli ended with " + std::to_string(m_cli.exitCode()) +
                          ", its boards say " + std::to_string(loopExitCode(ports())));
    if (m_samples.size() < 2) {
        reasons.push_back("quorvell-cli was not sampled at a board and after the last");
        return reasons;
    }
    const std::vector<std::string> grown =
        growth(m_samples.front(), m_samples.back(), m_options.ports, MemoryToleranceMiB);
    reasons.insert(reasons.end(), grown.begin(), grown.end());
    return reasons;
}

} // namespace
namespace {

int total(const std::vector<std::vector<int>>& perPort)
{
    int count = 0;
    for (const std::vector<int>& port : perPort)
        count += int(port.size());
    return count;
}

std::string exitText(int code)
{
    return code == NoJob ? "no job" : "exit " + std::to_string(code);
}

void SoakRun::report() const
{
    std::printf("Soak: %d boards on %d ports (%s to %s), seed %llu, a fault on %d %% of them;\n"
                "quorvell-sim --fast, %u KiB into \"%s\", quorvell-cli --loop --json --record FILE "
                "--silence-limit %s\n",
                m_options.boards, m_options.ports, m_labels.front().c_str(), m_labels.back().c_str(),
                static_cast<unsigned long long>(m_options.seed), m_options.faultPercent, ImageBytes / 1024,
                Section, SilenceLimitSeconds);
    const double wall = m_cli.exited() ? m_cli.wallSeconds() : 0;
    std::printf("%d boards answered, %d never did (silent, pulled); %d quorvell-sim programs; "
                "%.1f s, %.1f boards a minute\n",
                m_answering, m_options.boards - m_answering, m_programsStarted, wall,
                wall > 0 ? 60.0 * m_answering / wall : 0);
    std::printf("quorvell-cli: %.1f s CPU (user %.1f, system %.1f), peak resident %.1f MiB, exit %d\n",
                cpuSeconds(m_cli.usage()), seconds(m_cli.usage().ru_utime), seconds(m_cli.usage().ru_stime),
                maxRssMiB(m_cli.usage()), m_cli.exited() ? m_cli.exitCode() : -1);
    std::printf("told: %d summary lines, %d record lines, %d end events with %zu unit ids (%zu distinct)\n",
                total(m_ends.summaries), total(m_ends.records), total(m_ends.events), m_ends.unitIds.size(),
                std::set<std::string>(m_ends.unitIds.begin(), m_ends.unitIds.end()).size());
    printBoards();
    printSamples();
    printDeviations();
    std::fflush(stdout);
}

// Each fault: its boards, and the exit codes their record lines carry.
void SoakRun::printBoards() const
{
    std::map<std::string, std::map<int, int>> told;
    for (std::size_t p = 0; p < m_ports.size(); ++p) {
        std::size_t i = 0;
        for (const BoardPlan& board : m_ports[p]->deck()) {
            if (board.answers() && i < m_ends.records[p].size())
                ++told[board.fault][m_ends.records[p][i++]];
        }
    }
    std::printf("\n%-20s %7s %9s %9s  %s\n", "fault", "boards", "answered", "expected", "record lines");
    for (const BoardPlan& fault : faultMix()) {
        int boards = 0;
        for (const auto& port : m_ports)
            boards += int(std::count_if(port->deck().begin(), port->deck().end(),
                                        [&](const BoardPlan& board) { return board.fault == fault.fault; }));
        std::string lines;
        for (const auto& [code, count] : told[fault.fault])
            lines += (lines.empty() ? "" : ", ") + exitText(code) + ": " + std::to_string(count);
        std::printf("%-20s %7d %9d %9s  %s\n", fault.fault.empty() ? "none" : fault.fault.c_str(), boards,
                    fault.answers() ? boards : 0, exitText(fault.expectedExit).c_str(),
                    lines.empty() ? "-" : lines.c_str());
    }
}

void SoakRun::printSamples() const
{
    std::printf("\n%-24s %9s %11s %7s %11s %8s %5s\n", "quorvell-cli", "VmRSS MiB", "RssAnon MiB", "threads",
                "descriptors", "of ports", "other");
    for (std::size_t i = 0; i < m_samples.size(); ++i) {
        const Sample& sample = m_samples[i];
        const std::string when = i + 1 == m_samples.size() && sample.boards == m_answering
                                     ? "after the last (" + std::to_string(sample.boards) + ")"
                                     : "at board " + std::to_string(sample.boards);
        std::printf("%-24s %9.2f %11.2f %7d %11zu %8d %5d\n", when.c_str(), sample.resources.residentMiB,
                    sample.resources.anonymousMiB, sample.resources.threads,
                    sample.resources.descriptors.size(), sample.portDescriptors, sample.otherDescriptors);
    }
    if (m_samples.size() >= 2)
        std::printf("resident memory from board %d to after the last: %+.2f MiB (tolerance %.2f MiB)\n",
                    m_samples.front().boards,
                    m_samples.back().resources.residentMiB - m_samples.front().resources.residentMiB,
                    MemoryToleranceMiB);
}

// What the boards saw the host do against the protocol, by fault; on a
// board without one it is the host's own.
void SoakRun::printDeviations() const
{
    std::map<std::string, int> byFault;
    std::vector<std::string> unfaulted;
    for (const auto& port : m_ports) {
        for (const BoardProgram& program : port->programs()) {
            for (const TimedLine& line : program.child->lines(Child::Err)) {
                int job = 0;
                if (std::sscanf(line.text.c_str(), "deviation: job %d", &job) != 1)
                    continue;
                const BoardPlan* board = port->boardOfJob(program, job);
                const std::string fault = !board                 ? "(empty socket)"
                                          : board->fault.empty() ? "none"
                                                                 : board->fault;
                ++byFault[fault];
                if (board && board->fault.empty() && unfaulted.size() < 5)
                    unfaulted.push_back(port->label() + " board " + std::to_string(board->number) + ": " +
                                        line.text);
            }
        }
    }
    std::string counts;
    for (const auto& [fault, count] : byFault)
        counts += (counts.empty() ? "" : ", ") + fault + ": " + std::to_string(count);
    std::printf("\ndeviations the boards reported: %s\n", counts.empty() ? "none" : counts.c_str());
    for (const std::string& line : unfaulted)
        std::printf("    %s\n", line.c_str());
}

std::string SoakRun::keepLogs() const
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/soak_bench-XXXXXX"));
    if (!folder.isValid())
        return "nowhere: " + folder.errorString().toStdString();
    folder.setAutoRemove(false);
    const auto keep = [&](const QString& name, const std::vector<TimedLine>& lines) {
        QByteArray text;
        for (const TimedLine& line : lines)
            text += QByteArray::number(secondsBetween(m_began, line.at), 'f', 3) + ' ' +
                    QByteArray::fromStdString(line.text) + '\n';
        writeFile(folder.filePath(name), text);
    };
    keep(QStringLiteral("quorvell-cli.err"), m_cli.lines(Child::Err));
    keep(QStringLiteral("quorvell-cli.out"), m_cli.lines(Child::Out));
    for (const auto& port : m_ports) {
        for (std::size_t i = 0; i < port->programs().size(); ++i) {
            const Child& program = *port->programs()[i].child;
            const QString name =
                QStringLiteral("%1-%2.").arg(QString::fromStdString(port->label())).arg(i + 1);
            keep(name + QStringLiteral("out"), program.lines(Child::Out));
            keep(name + QStringLiteral("err"), program.lines(Child::Err));
        }
    }
    writeFile(folder.filePath(QStringLiteral("units.jsonl")),
              readFile(m_sandbox.filePath(QStringLiteral("units.jsonl"))));
    return folder.path().toStdString();
}

bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return false;
        const long long value = std::atoll(argv[++i]);
        if (option == "--ports" && value >= 1 && value <= MaxPorts)
            options->ports = int(value);
        else if (option == "--boards" && value >= 8 && value <= 100000)
            options->boards = int(value);
        else if (option == "--seed" && value >= 0)
            options->seed = std::uint64_t(value);
        else if (option == "--faults" && value >= 0 && value <= 100)
            options->faultPercent = int(value);
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: soak_bench [--ports 1-%d] [--boards 8-100000] [--seed N] [--faults 0-100]\n",
                     MaxPorts);
        return 2;
    }
    // A board's program that has gone must not end this one when written to.
    std::signal(SIGPIPE, SIG_IGN);
    SoakRun soak(options);
    soak.run();
    soak.report();
    const std::vector<std::string> reasons = soak.verdict();
    if (reasons.empty()) {
        std::printf("\nevery board accounted for once; memory, threads and descriptors flat\n");
        return 0;
    }
    std::fprintf(stderr, "\nsoak failed:\n");
    for (const std::string& reason : reasons)
        std::fprintf(stderr, "  %s\n", reason.c_str());
    std::fprintf(stderr, "what the programs said: %s\n", soak.keepLogs().c_str());
    return 1;
}
