/*
 * Runs quorvell-cli against a simulated board as child processes and times the job by the moments
 * at which their output lines arrive. A child's pipes are read through pump(), which lets take()
 * cut and stamp the lines and reap() collect the exit status. runCliJob() starts the board first,
 * because the board's first line names the device that the CLI must open, and then checks the
 * flash or dump file. dataPhase() looks for its markers in the stamped lines and leaves a Phase
 * for printPhase(). All stamps come from one steady clock in this process, so lines of different
 * children can be subtracted.
 */
#include "bench/benchsupport.h"

#include "config/workingfiles.h"
#include "image/downloadimage.h"
#include "platform/portdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Bench {

namespace {

// The whole 0x200000 byte section would take about 182 s at 11520 bytes a second even
// uncompressed, so a job that reaches this limit is stuck rather than slow.
constexpr auto JobTimeLimit = std::chrono::minutes(15);

// The length of the compressed image that a front end sends for the file
// into section "All": the same preparation, done here once more.
qint64 packedImageLength(const QString& file, const QString& workDir)
{
    WorkingFiles::createWorkingDirectories(workDir);
    const WholeImageTest whole = IsWholeFlashImage(file);
    const PreparedImage image =
        PrepareDownloadImage({file, whole.wholeImage, workDir, 0, AllSectionBytes}, ImageHeader{});
    // -1 stands for a failed preparation; writeImage() refuses it together with a length of 0.
    return image.ok() ? QFileInfo(image.packedImagePath).size() : -1;
}

} // namespace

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

double maxRssMiB(const rusage& usage)
{
    return double(usage.ru_maxrss) / 1024.0; // Linux counts kilobytes
}

rusage usageOfThisProcess()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage;
}

double residentMiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The first two fields of statm are the total and the resident size, both in pages: 2560
        // resident pages of 4096 bytes give 10 MiB. A file that cannot be read or parsed gives 0.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// ---------------------------------------------------------------- processes

Child::~Child()
{
    // terminate() also waits for the child, so no zombie is left behind. On a Child that was never
    // started both steps do nothing.
    terminate();
    for (int& fd : m_fds)
        closeFd(fd);
}

bool Child::start(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                  std::string* error)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of the programs that are started. The copies that
    // dup2 makes below do not carry the flag, so the child keeps its stdout and stderr.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The argument and environment arrays are built before the fork, so that the child has little
    // to do before execve. They point into the caller's strings, and each ends with a null
    // pointer.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // Taken before the fork, so wallSeconds() includes the cost of starting the program.
    m_startedAt = Clock::now();
    m_pid = ::fork();
    if (m_pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (m_pid == 0) {
        // Reading stdin gives end of file at once, so the child cannot wait for a terminal.
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. stderr is already the pipe, so the message arrives among
        // the child's Err lines, and start() has still returned true: a missing program shows as
        // exit code 127. _exit skips the exit handlers and stdio buffers copied from the parent.
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, the child's are the ones that count, and its exit
    // brings end of file here.
    m_fds[Out] = out[0];
    m_fds[Err] = err[0];
    // take() reads until nothing is left; on a blocking descriptor that last read would stop
    // pump() for all the children.
    for (int fd : m_fds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void Child::terminate()
{
    // A child that has ended but was not yet collected still owns its pid, so the signal cannot
    // reach another process. The wait has no time limit.
    if (m_pid > 0 && !m_exited) {
        ::kill(m_pid, SIGTERM);
        reap(0);
    }
}

int Child::exitCode() const
{
    // Death by a signal is reported as shells do it: SIGTERM, 15, gives 143. Until reap() has
    // collected the child this reads as 0, so check exited() first.
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
}

bool Child::take(Stream stream)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_fds[stream], buffer, sizeof buffer);
        // One stamp serves a whole read, so lines that arrive together carry the same time.
        const Clock::time_point now = Clock::now();
        if (n > 0) {
            std::string& partial = m_partial[stream];
            partial.append(buffer, std::size_t(n));
            // Complete lines are cut off the front and the rest waits for the next read: "ab\ncd"
            // yields the line "ab" and keeps "cd".
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                m_lines[stream].push_back({now, partial.substr(0, end)});
                partial.erase(0, end + 1);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The pipe is empty but still open, so there may be more later.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // At end of file, or on a read error, a last line without a newline still counts. The
        // descriptor then becomes -1, by which pump() and drain() know to leave the stream out.
        if (!m_partial[stream].empty())
            m_lines[stream].push_back({now, m_partial[stream]});
        m_partial[stream].clear();
        closeFd(m_fds[stream]);
        return false;
    }
}

void Child::drain()
{
    for (Stream stream : {Out, Err}) {
        // take() returns true while the pipe is merely empty, so this repeats until end of file.
        // Call it after the child has ended; otherwise it waits for as long as the child keeps its
        // output open.
        while (m_fds[stream] >= 0 && take(stream))
            ::usleep(1000);
    }
}

void Child::reap(int flags)
{
    if (m_pid <= 0 || m_exited)
        return;
    // With WNOHANG, wait4 returns 0 while the child is running, which changes nothing here. Unlike
    // getrusage for all children, it reports the use of this child, so the CLI and the board stay
    // apart.
    if (::wait4(m_pid, &m_status, flags, &m_usage) == m_pid) {
        m_exited = true;
        // This is when the exit was noticed, which can be slightly after it happened.
        m_endedAt = Clock::now();
    }
}

void Child::closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool pump(const std::vector<Child*>& children, const std::function<bool()>& done, Clock::time_point deadline)
{
    // done() is asked before the clock, so a condition that already holds counts even when the
    // deadline has passed.
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::vector<pollfd> fds;
        std::vector<std::pair<Child*, Child::Stream>> owners;
        for (Child* child : children) {
            // Closed streams are left out, and owners keeps the same index as fds. Once all the
            // streams are closed, poll has nothing to watch and simply sleeps its 20 ms.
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
            // Every event counts, not just POLLIN: a hang-up can come alone, and take() must then
            // see the end of file and close the stream, or poll would return at once in each later
            // round.
            if (fds[i].revents != 0)
                owners[i].first->take(owners[i].second);
        }
        // Exits are collected after the reading, yet a child may have written more in between;
        // runCliJob() therefore drains the pipes once more.
        for (Child* child : children)
            child->reap(WNOHANG);
    }
    return true;
}

std::optional<std::string> firstLine(Child& child, std::chrono::seconds limit)
{
    // The result of pump() is not needed, because the presence of a line decides in each case.
    pump(
        {&child}, [&] { return !child.lines(Child::Out).empty() || child.exited(); }, Clock::now() + limit);
    if (child.lines(Child::Out).empty())
        return std::nullopt;
    return child.lines(Child::Out).front().text;
}

std::vector<std::string> environmentWith(const std::string& configHome, const std::string& tempDir,
                                         const std::string& dataHome)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Old entries are dropped, not just followed by new ones, since a variable listed twice
        // has no certain value. XDG_DATA_HOME is kept when no replacement is given.
        if (!text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("TMPDIR=") &&
            !(text.starts_with("XDG_DATA_HOME=") && !dataHome.empty()))
            environment.push_back(text);
    }
    environment.push_back("XDG_CONFIG_HOME=" + configHome);
    environment.push_back("TMPDIR=" + tempDir);
    if (!dataHome.empty())
        environment.push_back("XDG_DATA_HOME=" + dataHome);
    return environment;
}

// m_base is built from m_root, so the class must go on declaring m_root first.
Sandbox::Sandbox() : m_base(m_root.path() + QLatin1Char('/'))
{
    for (const char* name : {"config", "data", "tmp", "prep"})
        QDir().mkpath(m_base + QLatin1String(name));
}

std::string Sandbox::error() const
{
    return m_root.isValid() ? std::string() : "no temporary directory: " + m_root.errorString().toStdString();
}

QString Sandbox::filePath(const QString& name) const
{
    return m_base + name;
}

std::vector<std::string> Sandbox::environment() const
{
    return environmentWith(filePath(QStringLiteral("config")).toStdString(),
                           filePath(QStringLiteral("tmp")).toStdString(),
                           filePath(QStringLiteral("data")).toStdString());
}

bool Sandbox::enter() const
{
    if (!m_root.isValid())
        return false;
    // These are the folders that environment() gives to children, so this process and its boards
    // share one profile store, as startRegisteredBoard() requires.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(filePath(QStringLiteral("config"))));
    qputenv("TMPDIR", QFile::encodeName(filePath(QStringLiteral("tmp"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(filePath(QStringLiteral("data"))));
    return true;
}

bool Sandbox::writeImage(const QByteArray& image, qint64* packedLength, std::string* error) const
{
    *error = this->error();
    if (!error->empty())
        return false;
    if (!writeFile(imagePath(), image)) {
        *error = "cannot write the image in " + m_base.toStdString();
        return false;
    }
    *packedLength = packedImageLength(imagePath(), filePath(QStringLiteral("prep/")));
    if (*packedLength <= 0) {
        *error = "the image could not be prepared";
        return false;
    }
    return true;
}

std::string programPath(const char* variable, const char* built)
{
    const char* chosen = std::getenv(variable);
    // A variable that is set but empty counts as not set.
    return chosen && *chosen ? chosen : built;
}

std::string cliProgram()
{
    return programPath("QUORVELL_BENCH_CLI", QUORVELL_CLI_PATH);
}

std::string boardProgram()
{
    return programPath("QUORVELL_BENCH_SIM", QUORVELL_SIM_PATH);
}

std::string joined(const std::vector<TimedLine>& lines)
{
    std::string text;
    for (const TimedLine& line : lines)
        text += "\n    " + line.text;
    return text;
}

bool startBoard(Child& board, const std::string& chip, const QString& flashPath,
                const std::vector<std::string>& environment, const std::vector<std::string>& extraArgs,
                std::string* device, std::string* error, bool once)
{
    // 27000 is the crystal in kHz, the same one that runCliJob() gives the CLI as "27 MHz".
    std::vector<std::string> args = {boardProgram(),          "--chip",   chip, "--xtal", "27000", "--flash",
                                     flashPath.toStdString(), "--verbose"};
    if (once)
        args.push_back("--once");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::string startError;
    if (!board.start(args, environment, &startError)) {
        *error = "quorvell-sim: " + startError;
        return false;
    }
    // The board names its device on its first stdout line. If none comes, its stderr goes into the
    // error, and the board may still be running until the caller's Child is destroyed.
    const std::optional<std::string> line = firstLine(board, std::chrono::seconds(10));
    if (!line) {
        *error = "quorvell-sim named no device:" + joined(board.lines(Child::Err));
        return false;
    }
    *device = *line;
    return true;
}

bool startRegisteredBoard(Child& board, const std::string& chip, const QString& flashPath,
                          const std::vector<std::string>& environment, unsigned port, std::string* error)
{
    std::string device;
    if (!startBoard(board, chip, flashPath, environment, {"--com", std::to_string(port)}, &device, error))
        return false;
    // The path is compared too, so an entry that maps this port to some other device does not pass
    // for the new board.
    if (!pump(
            {&board}, [&] { return PortDirectory::devicePath(port) == QString::fromStdString(device); },
            Clock::now() + std::chrono::seconds(10))) {
        *error = "a board did not register as COM" + std::to_string(port);
        return false;
    }
    return true;
}

std::vector<TimedLine> boardTrace(const Child& board)
{
    std::vector<TimedLine> trace;
    for (const TimedLine& line : board.lines(Child::Err)) {
        if (line.text.starts_with("trace: "))
            trace.push_back(line);
    }
    return trace;
}

// ---------------------------------------------------------------- files

void FillFirmwareLike(unsigned char* out, std::size_t size, std::uint64_t offset)
{
    static const char text[] = "Quorvell set-top box loader, section table, menu strings, channel list ";
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t at = offset + i;
        // The kind of block follows from the absolute offset, so pieces of any size join up:
        // offset 8191 lies in block 1 and 8192 in block 2, whichever call writes them.
        const std::uint64_t block = at / 4096;
        std::uint64_t h = (block + 1) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        // Of the ten remainders four give code, three text, two erased flash and one tables, so
        // the blocks mix in roughly those shares.
        switch (h % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {
            std::uint64_t x = (at + 1) * 0xD1B54A32D192ED03ull;
            x ^= x >> 31;
            // Code: a small set of opcodes with noisy operands.
            out[i] = (at & 3) == 0 ? static_cast<unsigned char>(0xE0 | (x & 0x0F))
                                   : static_cast<unsigned char>(x >> 24);
            break;
        }
        case 4:
        case 5:
        // The terminating null is left out of the cycle, and adding block shifts the phrase by one
        // character from block to block.
        case 6: out[i] = static_cast<unsigned char>(text[(at + block) % (sizeof text - 1)]); break;
        case 7:
        case 8: out[i] = 0xFF; break;
        // Each table entry is a little-endian 32-bit word holding its index times 13. At offset
        // 400 the index is 100 and the word 1300, or 0x514, so the bytes are 14 05 00 00.
        default: out[i] = static_cast<unsigned char>((at / 4) * 13 >> (8 * (at & 3))); break;
        }
    }
}

QByteArray randomBytes(std::uint32_t size, std::uint64_t seed)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    // The C++ standard fixes this generator's sequence, so a seed gives the same words with any
    // standard library.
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
    // QFile buffers what it writes, so a full disk may show only at the flush; its result
    // therefore counts too.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so in runCliJob() a missing dump fails the
    // comparison with non-empty flash.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---------------------------------------------------------------- one job

std::optional<StatusLine> parseStatusLine(const TimedLine& line)
{
    // The search runs from the end, so a status that itself contains this text is still cut at the
    // right place.
    const std::size_t at = line.text.rfind("  sub ");
    if (at == std::string::npos)
        return std::nullopt;
    StatusLine parsed{line.at, line.text.substr(0, at), 0, 0};
    // The blank in the format matches both spaces, and 2 means that both numbers were read.
    if (std::sscanf(line.text.c_str() + at, " sub %d%% main %d%%", &parsed.sub, &parsed.main) != 2)
        return std::nullopt;
    // Removes padding: "Send data...   sub 40%  main 25%" leaves "Send data... " with one space,
    // which findStatus() would not match. For an all-blank status npos + 1 wraps to 0 and the
    // whole text is erased.
    parsed.status.erase(parsed.status.find_last_not_of(' ') + 1);
    return parsed;
}

JobRun runCliJob(const JobSpec& spec)
{
    JobRun run;
    // Declared before both children and so destroyed after them: on each return the programs have
    // ended before their folder is removed.
    const Sandbox sandbox;
    run.error = sandbox.error();
    if (!run.error.empty())
        return run;
    const QString flashPath = sandbox.filePath(QStringLiteral("flash.bin"));
    const QString dumpPath = sandbox.filePath(QStringLiteral("dump.bin"));
    // Without given contents no file is written, and the board starts with a new flash.
    if (!spec.flash.isEmpty() && !writeFile(flashPath, spec.flash)) {
        run.error = "cannot write the board's flash in " + sandbox.filePath(QString()).toStdString();
        return run;
    }
    if (spec.mode == "download" && !sandbox.writeImage(spec.image, &run.packedLength, &run.error))
        return run;

    const std::vector<std::string> environment = sandbox.environment();
    const Clock::time_point deadline = Clock::now() + JobTimeLimit;
    std::string error;

    Child board;
    std::string device;
    if (!startBoard(board, spec.chip, flashPath, environment, {}, &device, &run.error))
        return run;

    Child cli;
    std::vector<std::string> args = {cliProgram(), "--port", device,    "--mode", spec.mode, "--section",
                                     spec.section, "--chip", spec.chip, "--xtal", "27 MHz"};
    // An erase needs no file; a dump writes the one named here and a download reads it.
    if (spec.mode != "erase") {
        args.push_back("--file");
        args.push_back((spec.mode == "dump" ? dumpPath : sandbox.imagePath()).toStdString());
    }
    if (!cli.start(args, environment, &error)) {
        run.error = "quorvell-cli: " + error;
        return run;
    }
    // The board was started for one job and should end by itself after the CLI; it gets 30 s more,
    // because its own exit code is part of the verdict.
    const bool inTime =
        pump(
            {&board, &cli}, [&] { return cli.exited(); }, deadline) &&
        pump(
            {&board, &cli}, [&] { return board.exited(); }, Clock::now() + std::chrono::seconds(30));
    // Whatever is left in the pipes belongs to the record.
    cli.terminate();
    // Does nothing to a child that has been collected. After a timeout it must come before
    // drain(), which needs the pipes to reach their end.
    board.terminate();
    cli.drain();
    board.drain();

    for (const TimedLine& line : cli.lines(Child::Err)) {
        if (const std::optional<StatusLine> parsed = parseStatusLine(line))
            run.progress.push_back(*parsed);
    }
    run.boardTrace = boardTrace(board);
    run.cliUsage = cli.usage();
    run.cliWall = cli.wallSeconds();
    run.boardUsage = board.usage();
    run.boardWall = board.wallSeconds();

    const std::string record = "\n  quorvell-cli:" + joined(cli.lines(Child::Err)) +
                               "\n  quorvell-sim:" + joined(board.lines(Child::Out)) +
                               joined(board.lines(Child::Err));
    // The timeout is tested first, because children ended by terminate() would otherwise be
    // reported by their exit code, such as 143. The files are compared last, when both programs
    // have ended well.
    if (!inTime) {
        run.error = "the job did not end in time" + record;
    } else if (cli.exitCode() != 0) {
        run.error = "quorvell-cli ended with " + std::to_string(cli.exitCode()) + record;
    } else if (board.exitCode() != 0) {
        run.error = "quorvell-sim saw deviations (exit " + std::to_string(board.exitCode()) + ")" + record;
    } else if (spec.mode == "download" && readFile(flashPath) != spec.image) {
        run.error = "the board's flash does not hold the image after the download" + record;
    } else if (spec.mode == "dump" && readFile(dumpPath) != spec.flash) {
        run.error = "the dump differs from the board's flash" + record;
    }
    return run;
}

// ---------------------------------------------------------------- phases

int findLine(const std::vector<StatusLine>& lines, int from,
             const std::function<bool(const StatusLine&)>& pred)
{
    // A start of -1 from an earlier failed search is taken as 0.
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

void addPart(Phase& phase, const std::string& what, std::optional<Clock::time_point> from,
             std::optional<Clock::time_point> to)
{
    // A part with a missing marker is left out of the table rather than shown with a false time.
    if (from && to)
        phase.parts.emplace_back(what, secondsBetween(*from, *to));
}

bool timePhase(Phase& phase, const JobRun& run, int start, int end)
{
    // measured keeps its negative value then, which printPhase() shows as missing markers.
    if (start < 0 || end < 0)
        return false;
    phase.measured = secondsBetween(run.progress[std::size_t(start)].at, run.progress[std::size_t(end)].at);
    return true;
}

// The pause before the first data chunk; the later ones pass while the
// port's queue still holds data.
constexpr double DataPauseSeconds = 0.010;

Phase dataPhase(const JobRun& run, const std::string& name)
{
    Phase phase{name, double(run.packedLength), DataPauseSeconds, -1, {}};
    const int start = findStatus(run.progress, 0, "Send data...");
    // The engine posts main 25 when it has handed the last chunk to the
    // port; the board's first decompression frame takes main past 25.
    const int handed = findLine(run.progress, start, [](const StatusLine& line) { return line.main == 25; });
    const int end = findLine(run.progress, start, [](const StatusLine& line) { return line.main > 25; });
    if (!timePhase(phase, run, start, end))
        return phase;
    // The phase stands without this report; just the part that splits off the host's sending time
    // is dropped.
    if (handed >= 0)
        addPart(phase, "host: \"Send data...\" to the last chunk handed to the port",
                run.progress[std::size_t(start)].at, run.progress[std::size_t(handed)].at);
    // These two stamps come from the board's stderr and tell the board's own time from the delay
    // until the CLI showed the frame.
    const auto checkSent = findTrace(run.boardTrace, "frame 'w'");
    const auto firstFrame = findTrace(run.boardTrace, "decompress: frame 'p'");
    addPart(phase, "board: 'w' sent to its first decompression frame", checkSent, firstFrame);
    addPart(phase, "host: that frame to its line shown", firstFrame, run.progress[std::size_t(end)].at);
    return phase;
}

void printPhaseHeader()
{
    // The column widths must match those of both row formats in printPhase().
    std::printf("%-36s %10s %10s %10s %8s %8s  %s\n", "phase", "bytes", "line s", "measured s", "ratio",
                "floor", "goal");
}

void printPhase(const Phase& phase, const std::string& verdict)
{
    // The line time and the floor need just the byte count, so they are printed even without a
    // measurement, while the verdict is not.
    if (phase.measured < 0) {
        std::printf("%-36s %10.0f %10.3f %10s %8s %8.4f  markers missing\n", phase.name.c_str(), phase.bytes,
                    phase.lineSeconds(), "-", "-", phase.floorRatio());
        return;
    }
    std::printf("%-36s %10.0f %10.3f %10.3f %8.4f %8.4f  %s\n", phase.name.c_str(), phase.bytes,
                phase.lineSeconds(), phase.measured, phase.ratio(), phase.floorRatio(), verdict.c_str());
    for (const auto& [what, seconds] : phase.parts)
        std::printf("    %-60s %10.3f s\n", what.c_str(), seconds);
}

} // namespace Bench
