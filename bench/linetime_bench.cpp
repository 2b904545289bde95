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

#include "config/workingfiles.h"
#include "console/downloadimage.h"
#include "engine/images/targetimages.h"
#include "options/optioncatalog.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double LineBytesPerSecond = 11520.0; // 115200 baud, 10 bit-times a byte
constexpr double RatioGoal = 1.02;
constexpr double CpuShareGoal = 5.0; // percent
// Section "All" of the built-in configuration.
constexpr char SectionName[] = "All";
constexpr std::uint32_t SectionBytes = 0x200000;
// A small section for runs that are only after the boot stage.
constexpr char SmallSectionName[] = "Common Data";
constexpr auto JobTimeLimit = std::chrono::minutes(15);

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double cpuSeconds(const rusage& usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---------------------------------------------------------------- processes

struct TimedLine
{
    Clock::time_point at;
    std::string text;
};

// A child process whose stdout and stderr are read line by line, every line
// stamped with the moment it arrived here.
class Child
{
public:
    enum Stream { Out = 0, Err = 1 };

    ~Child()
    {
        terminate();
        for (int& fd : m_fds)
            closeFd(fd);
    }

    bool start(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               std::string* error)
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            *error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);

        m_startedAt = Clock::now();
        m_pid = ::fork();
        if (m_pid < 0) {
            *error = std::string("fork: ") + std::strerror(errno);
            return false;
        }
        if (m_pid == 0) {
            const int nothing = ::open("/dev/null", O_RDONLY);
            ::dup2(nothing, STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_fds[Out] = out[0];
        m_fds[Err] = err[0];
        for (int fd : m_fds)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return true;
    }

    void terminate()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGTERM);
            reap(0);
        }
    }

    int fd(Stream stream) const { return m_fds[stream]; }
    const std::vector<TimedLine>& lines(Stream stream) const { return m_lines[stream]; }
    bool exited() const { return m_exited; }
    int exitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status); }
    const rusage& usage() const { return m_usage; }
    double wallSeconds() const { return secondsBetween(m_startedAt, m_endedAt); }

    // Takes what the stream has; false at its end.
    bool take(Stream stream)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fds[stream], buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            if (n > 0) {
                std::string& partial = m_partial[stream];
                partial.append(buffer, std::size_t(n));
                for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                    m_lines[stream].push_back({now, partial.substr(0, end)});
                    partial.erase(0, end + 1);
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (!m_partial[stream].empty())
                m_lines[stream].push_back({now, m_partial[stream]});
            m_partial[stream].clear();
            closeFd(m_fds[stream]);
            return false;
        }
    }

    // Collects the exit status and resource use once the child has ended.
    void reap(int flags)
    {
        if (m_pid <= 0 || m_exited)
            return;
        if (::wait4(m_pid, &m_status, flags, &m_usage) == m_pid) {
            m_exited = true;
            m_endedAt = Clock::now();
        }
    }

private:
    static void closeFd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    pid_t m_pid = -1;
    int m_fds[2] = {-1, -1};
    std::string m_partial[2];
    std::vector<TimedLine> m_lines[2];
    bool m_exited = false;
    int m_status = 0;
    rusage m_usage{};
    Clock::time_point m_startedAt{};
    Clock::time_point m_endedAt{};
};

// Reads every child's output as it comes until done() holds or the deadline
// passes; false on the deadline.
bool pump(const std::vector<Child*>& children, const std::function<bool()>& done, Clock::time_point deadline)
{
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::vector<pollfd> fds;
        std::vector<std::pair<Child*, Child::Stream>> owners;
        for (Child* child : children) {
            for (Child::Stream stream : {Child::Out, Child::Err}) {
                if (child->fd(stream) >= 0) {
                    fds.push_back({child->fd(stream), POLLIN, 0});
                    owners.emplace_back(child, stream);
                }
            }
        }
        // A short wait bounds how late an exit is noticed; lines wake the
        // poll at once.
        ::poll(fds.data(), fds.size(), 20);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents != 0)
                owners[i].first->take(owners[i].second);
        }
        for (Child* child : children)
            child->reap(WNOHANG);
    }
    return true;
}

std::vector<std::string> environmentWith(const std::string& configHome, const std::string& tempDir)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("TMPDIR="))
            environment.push_back(text);
    }
    environment.push_back("XDG_CONFIG_HOME=" + configHome);
    environment.push_back("TMPDIR=" + tempDir);
    return environment;
}

// The programs under test: the ones built with this benchmark, unless
// QUORVELL_BENCH_CLI or QUORVELL_BENCH_SIM names another build, for instance
// a board with another pacing model.
std::string programPath(const char* variable, const char* built)
{
    const char* chosen = std::getenv(variable);
    return chosen && *chosen ? chosen : built;
}

// ---------------------------------------------------------------- files

// Incompressible bytes, the same for every run.
QByteArray randomBytes(std::uint32_t size, std::uint64_t seed)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    std::mt19937_64 random(seed);
    for (qsizetype i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The length of the compressed image that the front end sends for the file:
// the same preparation, done here once more.
qint64 packedImageLength(const QString& file, const QString& workDir)
{
    WorkingFiles::createWorkingDirectories(workDir);
    const WholeImageTest whole = IsWholeFlashImage(file);
    const PreparedImage image =
        PrepareDownloadImage({file, whole.wholeImage, workDir, 0, SectionBytes}, ImageHeader{});
    return image.ok() ? QFileInfo(image.packedImagePath).size() : -1;
}

std::size_t dramImageLength(const std::string& chip)
{
    const int position = IndexOfText(ChipModelTable, chip);
    return DramImage(DramImageForChip(ChipCodeFromIndex(position))).size;
}

// ---------------------------------------------------------------- one job

struct JobSpec
{
    std::string chip;
    std::string mode; // download, erase, dump
    std::string section;
    QByteArray image; // download: the file to send
    QByteArray flash; // the board's flash before the job; empty: a new, erased one
};

// A progress line of the front end: "<status>  sub N%  main M%".
struct StatusLine
{
    Clock::time_point at;
    std::string status;
    int sub = 0;
    int main = 0;
};

struct JobRun
{
    std::string error; // empty when the job completed as it should
    std::vector<StatusLine> progress;
    std::vector<TimedLine> boardTrace;
    rusage cliUsage{};
    double cliWall = 0;
    rusage boardUsage{};
    double boardWall = 0;
    qint64 packedLength = 0;
};

std::optional<StatusLine> parseStatusLine(const TimedLine& line)
{
    const std::size_t at = line.text.rfind("  sub ");
    if (at == std::string::npos)
        return std::nullopt;
    StatusLine parsed{line.at, line.text.substr(0, at), 0, 0};
    if (std::sscanf(line.text.c_str() + at, " sub %d%% main %d%%", &parsed.sub, &parsed.main) != 2)
        return std::nullopt;
    parsed.status.erase(parsed.status.find_last_not_of(' ') + 1);
    return parsed;
}

std::string joined(const std::vector<TimedLine>& lines)
{
    std::string text;
    for (const TimedLine& line : lines)
        text += "\n    " + line.text;
    return text;
}

JobRun runJob(const JobSpec& spec)
{
    JobRun run;
    QTemporaryDir root;
    if (!root.isValid()) {
        run.error = "no temporary directory: " + root.errorString().toStdString();
        return run;
    }
    const QString base = root.path() + QLatin1Char('/');
    for (const char* name : {"config", "tmp", "prep"})
        QDir().mkpath(base + QLatin1String(name));
    const QString flashPath = base + QStringLiteral("flash.bin");
    const QString filePath = base + QStringLiteral("image.bin");
    if ((!spec.flash.isEmpty() && !writeFile(flashPath, spec.flash)) ||
        (!spec.image.isEmpty() && !writeFile(filePath, spec.image))) {
        run.error = "cannot write the run's files in " + base.toStdString();
        return run;
    }
    if (spec.mode == "download") {
        run.packedLength = packedImageLength(filePath, base + QStringLiteral("prep/"));
        if (run.packedLength <= 0) {
            run.error = "the image could not be prepared";
            return run;
        }
    }

    const std::vector<std::string> environment = environmentWith(
        (base + QStringLiteral("config")).toStdString(), (base + QStringLiteral("tmp")).toStdString());
    const Clock::time_point deadline = Clock::now() + JobTimeLimit;
    std::string error;

    Child board;
    if (!board.start({programPath("QUORVELL_BENCH_SIM", QUORVELL_SIM_PATH), "--chip", spec.chip, "--xtal",
                      "27000", "--flash", flashPath.toStdString(), "--once", "--verbose"},
                     environment, &error)) {
        run.error = "quorvell-sim: " + error;
        return run;
    }
    if (!pump(
            {&board}, [&] { return !board.lines(Child::Out).empty() || board.exited(); },
            Clock::now() + std::chrono::seconds(10)) ||
        board.lines(Child::Out).empty()) {
        run.error = "quorvell-sim named no device:" + joined(board.lines(Child::Err));
        return run;
    }
    const std::string device = board.lines(Child::Out).front().text;

    Child cli;
    std::vector<std::string> args = {programPath("QUORVELL_BENCH_CLI", QUORVELL_CLI_PATH),
                                     "--port",
                                     device,
                                     "--mode",
                                     spec.mode,
                                     "--section",
                                     spec.section,
                                     "--chip",
                                     spec.chip,
                                     "--xtal",
                                     "27 MHz"};
    if (spec.mode != "erase") {
        args.push_back("--file");
        args.push_back((spec.mode == "dump" ? base + QStringLiteral("dump.bin") : filePath).toStdString());
    }
    if (!cli.start(args, environment, &error)) {
        run.error = "quorvell-cli: " + error;
        return run;
    }
    const bool inTime =
        pump(
            {&board, &cli}, [&] { return cli.exited(); }, deadline) &&
        pump(
            {&board, &cli}, [&] { return board.exited(); }, Clock::now() + std::chrono::seconds(30));
    // Whatever is left in the pipes belongs to the record.
    cli.terminate();
    board.terminate();
    for (Child* child : {&cli, &board}) {
        for (Child::Stream stream : {Child::Out, Child::Err}) {
            while (child->fd(stream) >= 0 && child->take(stream))
                ::usleep(1000);
        }
    }

    for (const TimedLine& line : cli.lines(Child::Err)) {
        if (const std::optional<StatusLine> parsed = parseStatusLine(line))
            run.progress.push_back(*parsed);
    }
    for (const TimedLine& line : board.lines(Child::Err)) {
        if (line.text.starts_with("trace: "))
            run.boardTrace.push_back(line);
    }
    run.cliUsage = cli.usage();
    run.cliWall = cli.wallSeconds();
    run.boardUsage = board.usage();
    run.boardWall = board.wallSeconds();

    const std::string record = "\n  quorvell-cli:" + joined(cli.lines(Child::Err)) +
                               "\n  quorvell-sim:" + joined(board.lines(Child::Out)) +
                               joined(board.lines(Child::Err));
    if (!inTime) {
        run.error = "the job did not end in time" + record;
    } else if (cli.exitCode() != 0) {
        run.error = "quorvell-cli ended with " + std::to_string(cli.exitCode()) + record;
    } else if (board.exitCode() != 0) {
        run.error = "quorvell-sim saw deviations (exit " + std::to_string(board.exitCode()) + ")" + record;
    } else if (spec.mode == "download" && readFile(flashPath) != spec.image) {
        run.error = "the board's flash does not hold the image after the download" + record;
    } else if (spec.mode == "dump" && readFile(base + QStringLiteral("dump.bin")) != spec.flash) {
        run.error = "the dump differs from the board's flash" + record;
    }
    return run;
}

// ---------------------------------------------------------------- markers

// Index of the first progress line from `from` on that satisfies pred, or -1.
template <typename Pred> int findLine(const std::vector<StatusLine>& lines, int from, Pred pred)
{
    for (int i = std::max(0, from); i < int(lines.size()); ++i) {
        if (pred(lines[std::size_t(i)]))
            return i;
    }
    return -1;
}

int findStatus(const std::vector<StatusLine>& lines, int from, const std::string& status)
{
    return findLine(lines, from, [&](const StatusLine& line) { return line.status == status; });
}

std::optional<Clock::time_point> findTrace(const std::vector<TimedLine>& trace, const std::string& text)
{
    for (const TimedLine& line : trace) {
        if (line.text.find(text) != std::string::npos)
            return line.at;
    }
    return std::nullopt;
}

// The pauses that the protocol itself puts into a phase: before the DRAM
// image, before the first data chunk (the later ones pass while the port's
// queue still holds data), and after the dump's closing byte.
constexpr double DramPauseSeconds = 0.050;
constexpr double DataPauseSeconds = 0.010;
constexpr double DumpEndPauseSeconds = 0.100;

// A phase between two markers, measured against its line time.
struct Phase
{
    std::string name;
    double bytes = 0;
    double pauseSeconds = 0;                           // the protocol's own pauses inside the phase
    double measured = -1;                              // seconds; negative when a marker is missing
    std::vector<std::pair<std::string, double>> parts; // where the time went, in seconds

    double lineSeconds() const { return bytes / LineBytesPerSecond; }
    double ratio() const { return measured > 0 ? measured / lineSeconds() : 0; }
    // The best ratio the protocol allows: line time plus its own pauses.
    double floorRatio() const { return (lineSeconds() + pauseSeconds) / lineSeconds(); }
};

void addPart(Phase& phase, const std::string& what, std::optional<Clock::time_point> from,
             std::optional<Clock::time_point> to)
{
    if (from && to)
        phase.parts.emplace_back(what, secondsBetween(*from, *to));
}

// Times the phase from the progress line at index start to the one at end;
// false when either marker is missing.
bool timePhase(Phase& phase, const JobRun& run, int start, int end)
{
    if (start < 0 || end < 0)
        return false;
    phase.measured = secondsBetween(run.progress[std::size_t(start)].at, run.progress[std::size_t(end)].at);
    return true;
}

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

Phase dataPhase(const JobRun& run)
{
    Phase phase{"data phase, 2 MiB incompressible", double(run.packedLength), DataPauseSeconds, -1, {}};
    const int start = findStatus(run.progress, 0, "Send data...");
    // The engine posts main 25 when it has handed the last chunk to the
    // port; the board's first decompression frame takes main past 25.
    const int handed = findLine(run.progress, start, [](const StatusLine& line) { return line.main == 25; });
    const int end = findLine(run.progress, start, [](const StatusLine& line) { return line.main > 25; });
    if (!timePhase(phase, run, start, end))
        return phase;
    if (handed >= 0)
        addPart(phase, "host: \"Send data...\" to the last chunk handed to the port",
                run.progress[std::size_t(start)].at, run.progress[std::size_t(handed)].at);
    const auto checkSent = findTrace(run.boardTrace, "frame 'w'");
    const auto firstFrame = findTrace(run.boardTrace, "decompress: frame 'p'");
    addPart(phase, "board: 'w' sent to its first decompression frame", checkSent, firstFrame);
    addPart(phase, "host: that frame to its line shown", firstFrame, run.progress[std::size_t(end)].at);
    return phase;
}

Phase dumpPhase(const JobRun& run)
{
    Phase phase{"dump, 2 MiB", double(SectionBytes), DumpEndPauseSeconds, -1, {}};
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

bool failed(benchmark::State& state, const JobRun& run)
{
    if (run.error.empty())
        return false;
    state.SkipWithError(run.error.c_str());
    std::fprintf(stderr, "%s\n", run.error.c_str());
    return true;
}

// ---------------------------------------------------------------- cases

void BM_Download(benchmark::State& state, const std::string& chip)
{
    for (auto _ : state) {
        const JobRun run = runJob({chip, "download", SectionName, randomBytes(SectionBytes, 1), {}});
        if (failed(state, run))
            return;
        const Phase data = dataPhase(run);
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
        const JobRun run = runJob({chip, "dump", SectionName, {}, randomBytes(SectionBytes, 2)});
        if (failed(state, run))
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
        const JobRun run = runJob({chip, "erase", SmallSectionName, {}, {}});
        if (failed(state, run))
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
                LineBytesPerSecond, RatioGoal);
    std::printf("(floor: line time plus the protocol's own pauses, the best ratio the protocol allows)\n");
    std::printf("%-36s %10s %10s %10s %8s %8s  %s\n", "phase", "bytes", "line s", "measured s", "ratio",
                "floor", "goal");
    for (const Phase& phase : summary().phases) {
        if (phase.measured < 0) {
            std::printf("%-36s %10.0f %10.3f %10s %8s %8.4f  markers missing\n", phase.name.c_str(),
                        phase.bytes, phase.lineSeconds(), "-", "-", phase.floorRatio());
            continue;
        }
        std::printf("%-36s %10.0f %10.3f %10.3f %8.4f %8.4f  %s\n", phase.name.c_str(), phase.bytes,
                    phase.lineSeconds(), phase.measured, phase.ratio(), phase.floorRatio(),
                    phase.ratio() <= RatioGoal ? "met" : "MISSED");
        for (const auto& [what, seconds] : phase.parts)
            std::printf("    %-60s %10.3f s\n", what.c_str(), seconds);
    }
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
    for (const char* chip : {"TQ664"}) {
        benchmark::RegisterBenchmark((std::string("Download2MiB/") + chip).c_str(), BM_Download,
                                     std::string(chip))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark((std::string("Dump2MiB/") + chip).c_str(), BM_Dump, std::string(chip))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    // One chip for each DRAM image: A, B and C.
    for (const char* chip : {"TQ207V", "TQ432", "TQ664"}) {
        benchmark::RegisterBenchmark((std::string("DramImage/") + chip).c_str(), BM_DramImage,
                                     std::string(chip))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
