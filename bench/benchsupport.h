#pragma once

// What the end-to-end benchmarks share: child processes whose output lines
// are stamped as they arrive, the sandboxed folders every run and every
// benchmark process gets, the simulated board as a process of its own, a
// download through quorvell-cli, and the phases that a job's progress
// reports are timed by. The line time benchmark times quorvell-cli with it;
// the window's benchmarks run the same board and compare the window's data
// phase with the same job of the CLI.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "job/timeoutrules.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

#include <utility>
#include <vector>

// LineBytesPerSecond, the 11520 bytes a second of 115200 baud 8N1, is the
// core's (job/timeoutrules.h).
namespace Bench {

using Clock = std::chrono::steady_clock;

// Section "All" of the built-in configuration.
inline constexpr char AllSectionName[] = "All";
inline constexpr std::uint32_t AllSectionBytes = 0x200000;

double secondsBetween(Clock::time_point from, Clock::time_point to);
double seconds(const timeval& time);
double cpuSeconds(const rusage& usage);
// The peak resident set that wait4 or getrusage reports, in MiB.
double maxRssMiB(const rusage& usage);
// This process's resource use so far, all its threads together.
rusage usageOfThisProcess();
// The resident memory of this process now, in MiB.
double residentMiB();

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

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    bool start(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               std::string* error);
    // Ends the child (SIGTERM) and waits for it, unless it has ended.
    void terminate();

    pid_t pid() const { return m_pid; }
    int fd(Stream stream) const { return m_fds[stream]; }
    const std::vector<TimedLine>& lines(Stream stream) const { return m_lines[stream]; }
    bool exited() const { return m_exited; }
    int exitCode() const;
    const rusage& usage() const { return m_usage; }
    Clock::time_point startedAt() const { return m_startedAt; }
    double wallSeconds() const { return secondsBetween(m_startedAt, m_endedAt); }

    // Takes what the stream has; false at its end.
    bool take(Stream stream);
    // Takes what is left in both streams until they end.
    void drain();
    // Collects the exit status and resource use once the child has ended.
    void reap(int flags);

private:
    static void closeFd(int& fd);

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
bool pump(const std::vector<Child*>& children, const std::function<bool()>& done, Clock::time_point deadline);

// The child's first line on stdout, once it has come; nothing when the
// child ended or the time ran out before.
std::optional<std::string> firstLine(Child& child, std::chrono::seconds limit);

// This process's environment with XDG_CONFIG_HOME and TMPDIR (and, when
// given, XDG_DATA_HOME, where the records' outbox lives) replaced, so that a
// run never touches the user's settings, records or temporary files.
std::vector<std::string> environmentWith(const std::string& configHome, const std::string& tempDir,
                                         const std::string& dataHome = std::string());

// A fresh folder of a run's own, removed with it, with config/, data/ and
// tmp/ to serve as XDG_CONFIG_HOME (the profile store, with its port
// registrations), XDG_DATA_HOME (the records' outbox) and TMPDIR (a front
// end's working files): for the programs the run starts
// (environment()), or for this process itself (enter(), at the start of
// main, before the Qt application), so that the run never touches the
// user's settings or temporary files. prep/ holds the image prepared again.
class Sandbox
{
public:
    Sandbox();

    // Empty when the folder is there; else why not.
    std::string error() const;
    // A file in the folder (not in config/ or tmp/).
    QString filePath(const QString& name) const;

    std::vector<std::string> environment() const;
    // False when the folder is not there.
    bool enter() const;

    // Writes image as image.bin and prepares it once more as a front end
    // does for section "All" (in prep/), for the length of what goes on the
    // line; false, with *error set, when the folder is not there or either
    // fails.
    bool writeImage(const QByteArray& image, qint64* packedLength, std::string* error) const;
    QString imagePath() const { return filePath(QStringLiteral("image.bin")); }

private:
    QTemporaryDir m_root;
    QString m_base; // the folder, ending in '/'
};

// A program under test: the one built with the benchmark, unless the
// environment variable names another build, for instance a board with
// another pacing model.
std::string programPath(const char* variable, const char* built);
std::string cliProgram();
std::string boardProgram();

std::string joined(const std::vector<TimedLine>& lines);

// Starts quorvell-sim at the real line speed of its 27 MHz crystal (not
// --fast) for one job (or, not once, for job after job), tracing every
// frame, with extra arguments (such as --com N) behind; *device receives
// the device it named.
bool startBoard(Child& board, const std::string& chip, const QString& flashPath,
                const std::vector<std::string>& environment, const std::vector<std::string>& extraArgs,
                std::string* device, std::string* error, bool once = true);

// startBoard for one job with --com port: the board registers its device as
// COM port in the profile store of its environment. True once this process
// sees the registration, which it does when both share XDG_CONFIG_HOME.
bool startRegisteredBoard(Child& board, const std::string& chip, const QString& flashPath,
                          const std::vector<std::string>& environment, unsigned port, std::string* error);

// ---------------------------------------------------------------- files

// Incompressible bytes, the same for every run.
QByteArray randomBytes(std::uint32_t size, std::uint64_t seed);
// Firmware-like bytes, a function of the offset alone so that files can be
// written a piece at a time: 4 KiB blocks of code-like noise, of repeated
// text, of erased flash and of tables.
void FillFirmwareLike(unsigned char* out, std::size_t size, std::uint64_t offset);
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

// ---------------------------------------------------------------- one job

// A progress report of a front end: the status and both percentages after
// it, stamped when it arrived.
struct StatusLine
{
    Clock::time_point at;
    std::string status;
    int sub = 0;
    int main = 0;
};

// quorvell-cli's progress line: "<status>  sub N%  main M%".
std::optional<StatusLine> parseStatusLine(const TimedLine& line);

struct JobSpec
{
    std::string chip;
    std::string mode; // download, erase, dump
    std::string section;
    QByteArray image; // download: the file to send
    QByteArray flash; // the board's flash before the job; empty: a new, erased one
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

// One job of quorvell-cli against a paced quorvell-sim, both as real
// processes with fresh directories for XDG_CONFIG_HOME and TMPDIR and a
// flash file of their own; the flash or the dump is compared afterwards.
JobRun runCliJob(const JobSpec& spec);

// The board's trace lines among its stderr lines.
std::vector<TimedLine> boardTrace(const Child& board);

// ---------------------------------------------------------------- phases

// Index of the first progress line from `from` on that satisfies pred, or -1.
int findLine(const std::vector<StatusLine>& lines, int from,
             const std::function<bool(const StatusLine&)>& pred);
int findStatus(const std::vector<StatusLine>& lines, int from, const std::string& status);
std::optional<Clock::time_point> findTrace(const std::vector<TimedLine>& trace, const std::string& text);

// A phase between two markers, measured against its line time.
struct Phase
{
    std::string name;
    double bytes = 0;
    double pauseSeconds = 0;                           // the protocol's own pauses inside the phase
    double measured = -1;                              // seconds; negative when a marker is missing
    std::vector<std::pair<std::string, double>> parts; // where the time went, in seconds

    double lineSeconds() const { return bytes / double(LineBytesPerSecond); }
    double ratio() const { return measured > 0 ? measured / lineSeconds() : 0; }
    // The best ratio the protocol allows: line time plus its own pauses.
    double floorRatio() const { return (lineSeconds() + pauseSeconds) / lineSeconds(); }
};

void addPart(Phase& phase, const std::string& what, std::optional<Clock::time_point> from,
             std::optional<Clock::time_point> to);
// Times the phase from the progress line at index start to the one at end;
// false when either marker is missing.
bool timePhase(Phase& phase, const JobRun& run, int start, int end);

// The data phase of a download: "Send data..." to the first report whose
// main progress is past 25 %, that is the board's first decompression
// progress frame, which it sends once it holds the whole compressed image;
// line time = compressed bytes / 11520 s.
Phase dataPhase(const JobRun& run, const std::string& name);

// The table of phases: its header, then one row per phase with the verdict
// on its goal and the parts of its time below.
void printPhaseHeader();
void printPhase(const Phase& phase, const std::string& verdict);

} // namespace Bench
