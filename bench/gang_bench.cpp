// One quorvell-cli gang download onto 64 simulated boards at once, each
// board its own quorvell-sim process pacing its pseudo-terminal at 115200
// baud (crystal 27 MHz, not --fast), as on a production line.
//
//   gang_bench [--boards N] [--loop K] [--record TARGET | --postgres | --identities]
//
// --boards sets the number of boards and ports (default 64, at most 64).
// --loop K runs the station's loop instead: every board restarts as the
// next board half a second after each job (quorvell-sim --restart-after)
// and quorvell-cli runs with --loop --units N*K, so every port serves K
// boards one after another. --record gives quorvell-cli a job record (a
// file of JSON lines, an SQLite database, a server's URL); --postgres
// starts the tests' PostgreSQL server (scripts/pg-test-server.sh, every
// commit on the disk) and records into a new database there, through the
// station's outbox, and counts the boards on the server afterwards.
// --identities gives every board its own
// identity, as a configuration's [Unit] section does: a serial and a MAC
// address from the station's SQLite database, each board's own image made
// and handed over when its boot ROM answers.
//
// The image is 256 KiB of incompressible bytes into section "All", so each
// board's data phase lasts about 23 s of line time. quorvell-cli's stderr is
// a pipe, so it writes one plain line per change, prefixed with the port's
// device; every line is stamped as it arrives here. Each board's data phase
// is timed as the line time benchmark times a single port's: from its
// "Send data..." line to its first line whose main progress is past 25 %,
// the board's first decompression progress frame, sent once it holds the
// whole compressed image. The figures:
//
//   fraction   line time of the compressed bytes (bytes / 11520 s) over
//              the measured data phase: the share of the time the line was
//              busy; goal: at least 0.99 on every board
//   parts      where a board's data phase went: "host hand" from its
//              "Send data..." to its last chunk handed to the port, "board"
//              from the board's check frame to its first decompression
//              frame (the line busy), "shown" from that frame on the board
//              to its line arriving here
//   CPU share  quorvell-cli's user + system time (from wait4) over its
//              wall time, the whole run; goal: under 5 %
//   memory     quorvell-cli's peak resident set (wait4's ru_maxrss), and
//              per port the growth over a one-port run of the same job
//              (made afterwards); goal: a few MiB per port at most
//
// Every board's flash is compared with the image afterwards (with
// --identities: beside its own serial and MAC address, which every board
// has a different one of). The gang runs
// once, measures and does not pass or fail; with 64 boards the run takes
// about a minute and a half. Fresh directories serve as XDG_CONFIG_HOME and
// TMPDIR.

#include "bench/benchsupport.h"
#include "records/recordtarget.h"
#include "records/sqlconnection.h"
#include "support/postgresserver.h"

#include "config/configfile.h"
#include <QCoreApplication>
#include <QSqlQuery>

#include <QSet>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Bench;

constexpr int MaxBoards = 64;
constexpr std::uint32_t ImageBytes = 256 * 1024;
constexpr char Chip[] = "TQ664";
constexpr double FractionGoal = 0.99;
constexpr double CpuShareGoal = 5.0;  // percent
constexpr double MemoryGoalMiB = 4.0; // per port
constexpr auto JobTimeLimit = std::chrono::minutes(6);
// The pause in which an operator swaps the next board in, in the loop.
constexpr char RestartAfterMs[] = "500";

struct Options
{
    int boards = MaxBoards;
    int boardsPerPort = 0; // 0: no loop
    QString record;        // the job record; empty: none
    bool postgres = false; // the record is a database of the tests' server
    bool identities = false;
};

// Where --identities puts each board's serial (QV and six digits) and MAC
// address in the image's first 256 KiB.
constexpr std::uint32_t SerialAt = 0x1000;
constexpr int SerialLength = 8;
constexpr std::uint32_t MacAt = 0x1020;
constexpr int MacLength = 6;

// The built-in configuration with a [Unit] section.
QString writeIdentityConfig(const Sandbox& sandbox)
{
    const QString path = sandbox.filePath(QStringLiteral("identities.ini"));
    const QByteArray unit =
        "\r\n[Unit]\r\nSerialTemplate=QV{counter:6}\r\nSerialAddress=0x00001000\r\n"
        "MacFirst=02:00:5E:10:00:00\r\nMacLast=02:00:5E:1F:FF:FF\r\nMacAddress=0x00001020\r\n";
    return writeFile(path, DefaultConfigText() + unit) ? path : QString();
}

// The flash holds the image, and with identities a serial and a MAC address
// of its own where they go: the serial, or empty when the flash is wrong.
QByteArray checkFlash(const QByteArray& flash, const QByteArray& image, bool identities)
{
    if (!identities)
        return flash.startsWith(image) ? QByteArray("image") : QByteArray();
    QByteArray expected = image;
    expected.replace(SerialAt, SerialLength, flash.mid(SerialAt, SerialLength));
    expected.replace(MacAt, MacLength, flash.mid(MacAt, MacLength));
    const QByteArray serial = flash.mid(SerialAt, SerialLength);
    return flash.startsWith(expected) && serial.startsWith("QV") ? serial : QByteArray();
}

struct Board
{
    Child process;
    std::string device;
    QString flashPath;
};

// One board's job on one port: its progress lines and its board's trace.
struct BoardJob
{
    std::size_t port = 0;
    JobRun run;
};

struct GangRun
{
    std::string error;
    std::vector<std::string> devices;
    std::vector<BoardJob> jobs; // every board's job, port by port
    rusage cliUsage{};
    double cliWall = 0;
    double boardCpu = 0;
    qint64 unitsOnServer = -1; // with --postgres: the server's units afterwards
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

// A single port's lines carry no prefix.
std::optional<std::string> lineOfPort(const std::string& text, const std::string& device, bool gang)
{
    return gang ? lineOfPort(text, device) : std::optional<std::string>(text);
}

// Each port's progress lines, split into its boards' jobs: a loop's next
// board begins where the port waits for it again ("Enter ... Progress...");
// the board's trace lines from that moment on are that job's.
void collectJobs(GangRun& run, const std::vector<TimedLine>& lines, const std::vector<Board*>& boards,
                 qint64 packed)
{
    const bool gang = run.devices.size() > 1;
    for (std::size_t port = 0; port < run.devices.size(); ++port) {
        std::vector<std::vector<StatusLine>> jobs;
        for (const TimedLine& line : lines) {
            const std::optional<std::string> rest = lineOfPort(line.text, run.devices[port], gang);
            if (!rest)
                continue;
            const std::optional<StatusLine> parsed = parseStatusLine({line.at, *rest});
            if (!parsed)
                continue;
            // What comes before the first wait ("Preparing the image") is
            // the run's, not a board's.
            if (parsed->status.starts_with("Enter "))
                jobs.emplace_back();
            if (!jobs.empty())
                jobs.back().push_back(*parsed);
        }
        const std::vector<TimedLine> trace = boardTrace(boards[port]->process);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            BoardJob job;
            job.port = port;
            job.run.progress = jobs[i];
            job.run.packedLength = packed;
            const Clock::time_point from = jobs[i].front().at;
            const Clock::time_point to =
                i + 1 < jobs.size() ? jobs[i + 1].front().at : Clock::time_point::max();
            for (const TimedLine& traced : trace) {
                if (traced.at >= from && traced.at < to)
                    job.run.boardTrace.push_back(traced);
            }
            run.jobs.push_back(std::move(job));
        }
    }
}

GangRun runGang(const QByteArray& image, const Options& options)
{
    GangRun run;
    const Sandbox sandbox;
    qint64 packed = 0;
    if (!sandbox.writeImage(image, &packed, &run.error))
        return run;
    const std::vector<std::string> environment = sandbox.environment();

    const bool loop = options.boardsPerPort > 0;
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<Child*> children;
    for (int i = 0; i < options.boards; ++i) {
        auto board = std::make_unique<Board>();
        board->flashPath = sandbox.filePath(QStringLiteral("flash%1.bin").arg(i));
        const std::vector<std::string> extra =
            loop ? std::vector<std::string>{"--restart-after", RestartAfterMs} : std::vector<std::string>{};
        if (!startBoard(board->process, Chip, board->flashPath, environment, extra, &board->device,
                        &run.error, !loop))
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
    if (loop) {
        args.push_back("--loop");
        args.push_back("--units");
        args.push_back(std::to_string(options.boards * options.boardsPerPort));
    }
    args.push_back("--file");
    args.push_back(sandbox.imagePath().toStdString());
    if (options.identities) {
        const QString config = writeIdentityConfig(sandbox);
        if (config.isEmpty()) {
            run.error = "the configuration with identities cannot be written";
            return run;
        }
        for (const QString& arg : {QStringLiteral("--config"), config, QStringLiteral("--record"),
                                   sandbox.filePath(QStringLiteral("station.db"))})
            args.push_back(arg.toStdString());
    } else if (!options.record.isEmpty()) {
        args.push_back("--record");
        args.push_back(options.record.toStdString());
    }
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
    const auto limit = JobTimeLimit * std::max(1, options.boardsPerPort);
    bool inTime = pump(
        children, [&] { return cli.exited(); }, Clock::now() + limit);
    // A loop's boards restart for ever; the others end after their job.
    if (inTime && !loop)
        inTime = pump(children, boardsEnded, Clock::now() + std::chrono::seconds(30));
    cli.terminate();
    cli.drain();
    for (auto& board : boards) {
        board->process.terminate();
        board->process.drain();
    }

    std::vector<Board*> raw;
    for (const auto& board : boards)
        raw.push_back(board.get());
    collectJobs(run, cli.lines(Child::Err), raw, packed);
    run.cliUsage = cli.usage();
    run.cliWall = cli.wallSeconds();
    std::string record = "\n  quorvell-cli:" + joined(cli.lines(Child::Err));
    for (const auto& board : boards)
        run.boardCpu += cpuSeconds(board->process.usage());
    if (!inTime) {
        run.error = "the gang did not end in time" + record;
    } else if (cli.exitCode() != 0) {
        run.error = "quorvell-cli ended with " + std::to_string(cli.exitCode()) + record;
    }
    QSet<QByteArray> serials;
    for (std::size_t i = 0; i < boards.size() && run.error.empty(); ++i) {
        const Child& board = boards[i]->process;
        const QByteArray serial = checkFlash(readFile(boards[i]->flashPath), image, options.identities);
        if (!loop && board.exitCode() != 0)
            run.error = run.devices[i] + ": quorvell-sim saw deviations (exit " +
                        std::to_string(board.exitCode()) + ")" + joined(board.lines(Child::Err));
        else if (serial.isEmpty())
            run.error = run.devices[i] + ": the board's flash does not hold the image after the download";
        else if (options.identities && serials.contains(serial))
            run.error = run.devices[i] + ": the board's serial " + serial.toStdString() + " is another's too";
        serials.insert(serial);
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

void printReport(const GangRun& run, const Options& options, const GangRun& single)
{
    const bool loop = options.boardsPerPort > 0;
    std::printf("Gang download: %d boards paced at 115200 baud 8N1 (%.0f bytes/s), %u KiB incompressible",
                options.boards, double(LineBytesPerSecond), ImageBytes / 1024);
    if (loop)
        std::printf(", a loop of %d boards per port", options.boardsPerPort);
    if (options.identities)
        std::printf(", every board its own identity (SQLite)");
    std::printf("\nfraction = line time of the compressed bytes / measured data phase (goal >= %.2f)\n\n",
                FractionGoal);
    std::printf("%-14s %5s %10s %10s %11s %9s %11s %9s %9s  %s\n", "port", "board", "bytes", "line s",
                "measured s", "fraction", "host hand s", "board s", "shown s", "goal");
    int met = 0;
    int measured = 0;
    double lowest = 1e9;
    double highest = 0;
    std::vector<int> boardOfPort(run.devices.size(), 0);
    for (const BoardJob& job : run.jobs) {
        const std::string& device = run.devices[job.port];
        const int board = ++boardOfPort[job.port];
        const Phase data = dataPhase(job.run, device);
        if (data.measured < 0) {
            std::printf("%-14s %5d %10.0f %10.3f %11s %9s %11s %9s %9s  markers missing\n", device.c_str(),
                        board, data.bytes, data.lineSeconds(), "-", "-", "-", "-", "-");
            lowest = 0;
            continue;
        }
        ++measured;
        const double fraction = data.lineSeconds() / data.measured;
        lowest = std::min(lowest, fraction);
        highest = std::max(highest, fraction);
        met += fraction >= FractionGoal ? 1 : 0;
        std::printf("%-14s %5d %10.0f %10.3f %11.3f %9.4f %11.3f %9.3f %9.3f  %s\n", device.c_str(), board,
                    data.bytes, data.lineSeconds(), data.measured, fraction,
                    partSeconds(data, "host: \"Send data"), partSeconds(data, "board:"),
                    partSeconds(data, "host: that frame"), fraction >= FractionGoal ? "met" : "MISSED");
    }
    const int expected = options.boards * std::max(1, options.boardsPerPort);
    std::printf("\nfraction: %.4f to %.4f; goal met on %d of %d boards (%d measured)\n", lowest, highest, met,
                expected, measured);
    const double cli = cpuSeconds(run.cliUsage);
    const double share = run.cliWall > 0 ? 100.0 * cli / run.cliWall : 0;
    std::printf(
        "quorvell-cli: %.2f s CPU (user %.2f, system %.2f) in %.1f s wall = %.2f %% (goal < %.0f %%: %s), "
        "%ld voluntary context switches\n",
        cli, seconds(run.cliUsage.ru_utime), seconds(run.cliUsage.ru_stime), run.cliWall, share, CpuShareGoal,
        share < CpuShareGoal ? "met" : "MISSED", run.cliUsage.ru_nvcsw);
    if (single.error.empty() && options.boards > 1) {
        const double perPort =
            (maxRssMiB(run.cliUsage) - maxRssMiB(single.cliUsage)) / double(options.boards - 1);
        std::printf(
            "quorvell-cli peak memory: %.1f MiB with %d ports, %.1f MiB with one: %.2f MiB per further "
            "port (goal <= %.0f MiB: %s)\n",
            maxRssMiB(run.cliUsage), options.boards, maxRssMiB(single.cliUsage), perPort, MemoryGoalMiB,
            perPort <= MemoryGoalMiB ? "met" : "MISSED");
    } else if (!single.error.empty()) {
        std::printf("the one-port run for the memory baseline failed: %s\n", single.error.c_str());
    }
    std::printf("the %d boards together: %.2f s CPU\n", options.boards, run.boardCpu);
    if (!options.record.isEmpty())
        std::printf("job record: %s\n", options.record.toLocal8Bit().constData());
    if (run.unitsOnServer >= 0)
        std::printf("units on the server afterwards: %lld of %d boards\n", run.unitsOnServer, expected);
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average afterwards: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::fflush(stdout);
}

bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--postgres") {
            options->postgres = true;
            continue;
        }
        if (option == "--identities") {
            options->identities = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (option == "--boards" && std::atoi(value) >= 1 && std::atoi(value) <= MaxBoards)
            options->boards = std::atoi(value);
        else if (option == "--loop" && std::atoi(value) >= 1)
            options->boardsPerPort = std::atoi(value);
        else if (option == "--record")
            options->record = QString::fromLocal8Bit(value);
        else
            return false;
    }
    // One job record at a time: a given one, the tests' server, or the
    // station's database that the identities come from.
    return int(options->postgres) + int(!options->record.isEmpty()) + int(options->identities) <= 1;
}

// The units that the server at url holds; -1 when it cannot be read.
qint64 unitsOn(const QString& url)
{
    QString error;
    const std::optional<RecordTarget> target = ParseRecordTarget(url, &error);
    SqlConnection connection;
    if (!target || !connection.openPostgres(target->server, url, &error))
        return -1;
    QSqlQuery query(connection.db());
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM units")) && query.next()
               ? query.value(0).toLongLong()
               : -1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::fprintf(
            stderr,
            "usage: gang_bench [--boards 1-%d] [--loop BOARDS-PER-PORT] [--record TARGET | --postgres | "
            "--identities]\n",
            MaxBoards);
        return 2;
    }
    // Qt SQL, for the server's database, wants an application object.
    QCoreApplication app(argc, argv);
    if (options.postgres) {
        if (qEnvironmentVariableIsEmpty("QUORVELL_PG_DURABLE"))
            qputenv("QUORVELL_PG_DURABLE", "1");
        QString reason;
        PostgresServer* server = PostgresServer::shared(&reason);
        options.record = server ? server->createDatabase() : QString();
        if (options.record.isEmpty()) {
            std::fprintf(stderr, "no PostgreSQL server for the records: %s\n",
                         reason.toLocal8Bit().constData());
            return 1;
        }
    }
    const QByteArray image = randomBytes(ImageBytes, 3);
    GangRun run = runGang(image, options);
    if (!run.error.empty()) {
        std::fprintf(stderr, "%s\n", run.error.c_str());
        return 1;
    }
    if (options.postgres)
        run.unitsOnServer = unitsOn(options.record);
    // The same job on one port, for the memory that each further port adds.
    Options one;
    one.boards = 1;
    one.identities = options.identities;
    const GangRun single = options.boards > 1 ? runGang(image, one) : GangRun{};
    printReport(run, options, single);
    return 0;
}
