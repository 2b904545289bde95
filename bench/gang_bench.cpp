// One quorvell-cli gang download onto sixteen simulated boards at once, each
// board its own quorvell-sim process pacing its pseudo-terminal at 115200
// baud (crystal 27 MHz, not --fast), as on a production line.
//
// The image is 256 KiB of incompressible bytes into section "All", so each
// board's data phase lasts about 23 s of line time. quorvell-cli's stderr is
// a pipe, so it writes one plain line per change, prefixed with the port's
// device; every line is stamped as it arrives here. Each port's data phase
// is timed as the line time benchmark times a single port's: from its
// "Send data..." line to its first line whose main progress is past 25 %,
// the board's first decompression progress frame, sent once it holds the
// whole compressed image. The figures:
//
//   fraction   line time of the compressed bytes (bytes / 11520 s) over
//              the measured data phase: the share of the time the line was
//              busy; goal: at least 0.99 on every port
//   parts      where a port's data phase went: "host hand" from its
//              "Send data..." to its last chunk handed to the port, "board"
//              from the board's check frame to its first decompression
//              frame (the line busy), "shown" from that frame on the board
//              to its line arriving here
//   CPU share  quorvell-cli's user + system time (from wait4) over its
//              wall time, the whole gang job; goal: under 5 %
//
// Every board's flash is compared with the image afterwards. The run takes
// about half a minute; it runs once, measures and does not pass or
// fail. Fresh directories serve as XDG_CONFIG_HOME and TMPDIR.

#include "bench/benchsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Bench;

constexpr int BoardCount = 16;
constexpr std::uint32_t ImageBytes = 256 * 1024;
constexpr char Chip[] = "TQ664";
constexpr double FractionGoal = 0.99;
constexpr double CpuShareGoal = 5.0; // percent
constexpr auto JobTimeLimit = std::chrono::minutes(6);

struct Board
{
    Child process;
    std::string device;
    QString flashPath;
};

struct GangRun
{
    std::string error;
    std::vector<std::string> devices;
    std::vector<JobRun> ports; // one per board: its progress lines, its board's trace and use
    rusage cliUsage{};
    double cliWall = 0;
    double boardCpu = 0;
};

// The rest of a gang's plain line when it belongs to the device: the label
// padded with blanks, then ": ".
std::optional<std::string> lineOfPort(const std::string& text, const std::string& device)
{
    if (!text.starts_with(device))
        return std::nullopt;
    std::size_t at = device.size();
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (text.compare(at, 2, ": ") != 0)
        return std::nullopt;
    return text.substr(at + 2);
}

void collectProgress(GangRun& run, const std::vector<TimedLine>& lines)
{
    for (const TimedLine& line : lines) {
        for (std::size_t i = 0; i < run.devices.size(); ++i) {
            const std::optional<std::string> rest = lineOfPort(line.text, run.devices[i]);
            if (!rest)
                continue;
            if (const std::optional<StatusLine> parsed = parseStatusLine({line.at, *rest}))
                run.ports[i].progress.push_back(*parsed);
            break;
        }
    }
}

GangRun runGang(const QByteArray& image)
{
    GangRun run;
    QTemporaryDir root;
    if (!root.isValid()) {
        run.error = "no temporary directory: " + root.errorString().toStdString();
        return run;
    }
    const QString base = root.path() + QLatin1Char('/');
    for (const char* name : {"config", "tmp", "prep"})
        QDir().mkpath(base + QLatin1String(name));
    const QString filePath = base + QStringLiteral("image.bin");
    if (!writeFile(filePath, image)) {
        run.error = "cannot write the image in " + base.toStdString();
        return run;
    }
    const qint64 packed = packedImageLength(filePath, base + QStringLiteral("prep/"));
    if (packed <= 0) {
        run.error = "the image could not be prepared";
        return run;
    }
    const std::vector<std::string> environment = environmentWith(
        (base + QStringLiteral("config")).toStdString(), (base + QStringLiteral("tmp")).toStdString());

    std::vector<std::unique_ptr<Board>> boards;
    std::vector<Child*> children;
    for (int i = 0; i < BoardCount; ++i) {
        auto board = std::make_unique<Board>();
        board->flashPath = base + QStringLiteral("flash%1.bin").arg(i);
        if (!startBoard(board->process, Chip, board->flashPath, environment, {}, &board->device, &run.error))
            return run;
        run.devices.push_back(board->device);
        children.push_back(&board->process);
        boards.push_back(std::move(board));
    }

    std::vector<std::string> args = {cliProgram()};
    for (const std::string& device : run.devices) {
        args.push_back("--port");
        args.push_back(device);
    }
    for (const char* arg :
         {"--mode", "download", "--section", AllSectionName, "--chip", Chip, "--xtal", "27 MHz"})
        args.push_back(arg);
    args.push_back("--file");
    args.push_back(filePath.toStdString());
    Child cli;
    std::string error;
    if (!cli.start(args, environment, &error)) {
        run.error = "quorvell-cli: " + error;
        return run;
    }
    children.push_back(&cli);
    const auto boardsEnded = [&] {
        return std::all_of(boards.begin(), boards.end(),
                           [](const auto& board) { return board->process.exited(); });
    };
    const bool inTime = pump(
                            children, [&] { return cli.exited(); }, Clock::now() + JobTimeLimit) &&
                        pump(children, boardsEnded, Clock::now() + std::chrono::seconds(30));
    cli.terminate();
    cli.drain();
    for (auto& board : boards) {
        board->process.terminate();
        board->process.drain();
    }

    run.ports.resize(boards.size());
    collectProgress(run, cli.lines(Child::Err));
    run.cliUsage = cli.usage();
    run.cliWall = cli.wallSeconds();
    std::string record = "\n  quorvell-cli:" + joined(cli.lines(Child::Err));
    for (std::size_t i = 0; i < boards.size(); ++i) {
        JobRun& port = run.ports[i];
        port.packedLength = packed;
        port.boardTrace = boardTrace(boards[i]->process);
        port.boardUsage = boards[i]->process.usage();
        port.boardWall = boards[i]->process.wallSeconds();
        run.boardCpu += cpuSeconds(port.boardUsage);
    }
    if (!inTime) {
        run.error = "the gang did not end in time" + record;
    } else if (cli.exitCode() != 0) {
        run.error = "quorvell-cli ended with " + std::to_string(cli.exitCode()) + record;
    }
    for (std::size_t i = 0; i < boards.size() && run.error.empty(); ++i) {
        const Child& board = boards[i]->process;
        if (board.exitCode() != 0)
            run.error = run.devices[i] + ": quorvell-sim saw deviations (exit " +
                        std::to_string(board.exitCode()) + ")" + joined(board.lines(Child::Err));
        else if (!readFile(boards[i]->flashPath).startsWith(image))
            run.error = run.devices[i] + ": the board's flash does not hold the image after the download";
    }
    return run;
}

// The seconds of the phase's part whose text starts so; -1 when it is missing.
double partSeconds(const Phase& phase, const std::string& start)
{
    for (const auto& [what, seconds] : phase.parts) {
        if (what.starts_with(start))
            return seconds;
    }
    return -1;
}

void printReport(const GangRun& run)
{
    std::printf("Gang download: %d boards paced at 115200 baud 8N1 (%.0f bytes/s), %u KiB incompressible\n",
                BoardCount, double(LineBytesPerSecond), ImageBytes / 1024);
    std::printf("fraction = line time of the compressed bytes / measured data phase (goal >= %.2f)\n\n",
                FractionGoal);
    std::printf("%-14s %10s %10s %11s %9s %11s %9s %9s  %s\n", "port", "bytes", "line s", "measured s",
                "fraction", "host hand s", "board s", "shown s", "goal");
    int met = 0;
    double lowest = 1e9;
    double highest = 0;
    for (std::size_t i = 0; i < run.ports.size(); ++i) {
        const Phase data = dataPhase(run.ports[i], run.devices[i]);
        if (data.measured < 0) {
            std::printf("%-14s %10.0f %10.3f %11s %9s %11s %9s %9s  markers missing\n",
                        run.devices[i].c_str(), data.bytes, data.lineSeconds(), "-", "-", "-", "-", "-");
            lowest = 0;
            continue;
        }
        const double fraction = data.lineSeconds() / data.measured;
        lowest = std::min(lowest, fraction);
        highest = std::max(highest, fraction);
        met += fraction >= FractionGoal ? 1 : 0;
        const double host = partSeconds(data, "host: \"Send data");
        const double board = partSeconds(data, "board:");
        const double shown = partSeconds(data, "host: that frame");
        std::printf("%-14s %10.0f %10.3f %11.3f %9.4f %11.3f %9.3f %9.3f  %s\n", run.devices[i].c_str(),
                    data.bytes, data.lineSeconds(), data.measured, fraction, host, board, shown,
                    fraction >= FractionGoal ? "met" : "MISSED");
    }
    std::printf("\nfraction: %.4f to %.4f; goal met on %d of %d ports\n", lowest, highest, met, BoardCount);
    const double cli = cpuSeconds(run.cliUsage);
    const double share = run.cliWall > 0 ? 100.0 * cli / run.cliWall : 0;
    std::printf(
        "quorvell-cli: %.2f s CPU (user %.2f, system %.2f) in %.1f s wall = %.2f %% (goal < %.0f %%: %s), "
        "%ld voluntary context switches\n",
        cli, seconds(run.cliUsage.ru_utime), seconds(run.cliUsage.ru_stime), run.cliWall, share, CpuShareGoal,
        share < CpuShareGoal ? "met" : "MISSED", run.cliUsage.ru_nvcsw);
    std::printf("the %d boards together: %.2f s CPU\n", BoardCount, run.boardCpu);
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average afterwards: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::fflush(stdout);
}

} // namespace

int main()
{
    const GangRun run = runGang(randomBytes(ImageBytes, 3));
    if (!run.error.empty()) {
        std::fprintf(stderr, "%s\n", run.error.c_str());
        return 1;
    }
    printReport(run);
    return 0;
}
