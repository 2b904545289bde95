// What a cancel costs on a line at its real speed: how much of the image
// still reaches the board after the operator stopped the job, and how soon
// the front end is idle, the port free and the next job started.
//
// A 200 KB image of incompressible bytes (17.4 s of line time at 115200
// baud) goes to "Main Code" of a simulated board pacing its line; once the
// image is on its way (the board has received 12000 bytes of it, so the
// port's queue and the line are full), the job is stopped:
//  - Cancel in the window: the real main window, offscreen, in this
//    process, its action button clicked. Measured: how long the click kept
//    the window's thread, the image bytes the board received after the
//    click and when the last one came, when the port could be opened by
//    another opener and its lock file was gone, and when a second press of
//    Download had the next job armed.
//  - Closing the window: the same, the window closed and destroyed.
//  - Ctrl-C to quorvell-cli, on one port and on a gang of four: the bytes
//    after the signal on each board and the time until the program ended.
// The boards are simulated boards in this process, each on its own
// pseudo-terminal, fresh for every round. Goal: within one second of the
// cancel no more image bytes reach a board, the window is idle, the port is
// free, and the next job starts.

#include "bench/benchsupport.h"
#include "bench/pacedboard.h"
#include "bench/windowdriver.h"
#include "platform/cncomm.h"
#include "platform/portclaim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bench::Clock;
using Bench::PacedBoard;
using Bench::secondsBetween;

// Beyond the fixed device scheme, and short enough for the port list.
constexpr unsigned FirstPort = 97;
constexpr int ImageBytes = 200000;
// The image is on its way once the board has this much of it.
constexpr std::uint64_t LineFull = 12000;
constexpr int Rounds = 5;
constexpr double GoalSeconds = 1.0;

// Processes events until done() holds; false after limitMs.
bool processUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// A paced board registered as COM port; the benchmark cannot go on without
// it.
std::unique_ptr<PacedBoard> startBoard(const Bench::Sandbox& sandbox, unsigned port, int index)
{
    auto board =
        std::make_unique<PacedBoard>(port, sandbox.filePath(QStringLiteral("flash-%1.bin").arg(index)));
    if (!board->error().empty()) {
        std::fprintf(stderr, "%s\n", board->error().c_str());
        std::exit(2);
    }
    return board;
}

struct Round
{
    double blockedMs = -1;    // the front end's thread inside the cancel (or the close)
    double bytesAfter = -1;   // image bytes that reached the board after the cancel (the most of a gang)
    double lastByte = -1;     // seconds from the cancel to the last of them
    double portFree = -1;     // seconds until another opener could have the port
    double lockFileGone = -1; // seconds until its lock file was gone
    double nextJob = -1;      // seconds until a new start had its port (the window)
    double exited = -1;       // seconds until quorvell-cli had ended
};

// Until the image is on its way on every board.
bool waitForLineFull(const std::vector<PacedBoard*>& boards, const std::function<bool(int)>& sendingData)
{
    std::vector<std::uint64_t> from(boards.size(), 0);
    std::vector<bool> sending(boards.size(), false);
    return processUntil([&] {
        bool full = true;
        for (std::size_t i = 0; i < boards.size(); ++i) {
            if (!sending[i] && sendingData(int(i))) {
                sending[i] = true;
                from[i] = boards[i]->board().bytesReceived();
            }
            full = full && sending[i] && boards[i]->board().bytesReceived() > from[i] + LineFull;
        }
        return full;
    });
}

// The bytes and the time of the last one after the cancel, the most of all
// boards.
void measureAfter(Round& round, const std::vector<PacedBoard*>& boards,
                  const std::vector<std::uint64_t>& atCancel, Clock::time_point cancelledAt)
{
    round.bytesAfter = 0;
    round.lastByte = 0;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        // The end of the cancelled job.
        boards[i]->board().waitForJob(std::chrono::seconds(60));
        const SimBoard& board = boards[i]->board();
        round.bytesAfter = std::max(round.bytesAfter, double(board.bytesReceived() - atCancel[i]));
        if (board.bytesReceived() > atCancel[i])
            round.lastByte = std::max(round.lastByte, secondsBetween(cancelledAt, board.lastByteArrivedAt()));
    }
}

// How long after cancelledAt another opener could have the port and its
// lock file was gone; the window's events go on meanwhile.
void measurePortFree(Round& round, const PacedBoard& board, Clock::time_point cancelledAt)
{
    const QString lockFile = PortClaim::lockFilePath(board.device());
    processUntil([&] {
        if (round.lockFileGone < 0 && !QFile::exists(lockFile))
            round.lockFileGone = secondsBetween(cancelledAt, Clock::now());
        if (round.portFree < 0) {
            cnComm probe;
            if (probe.open(board.port(), "115200,n,8,1"))
                round.portFree = secondsBetween(cancelledAt, Clock::now());
        }
        return round.portFree >= 0 && round.lockFileGone >= 0;
    });
}

enum class WindowStop { Cancel, Close };

Round windowRound(const Bench::Sandbox& sandbox, const QString& image, WindowStop stop, int index)
{
    Round round;
    const std::unique_ptr<PacedBoard> board = startBoard(sandbox, FirstPort, index);
    Bench::DrivenWindow window(image, QCoreApplication::applicationFilePath());
    std::string error;
    if (!window.open(&error) ||
        !window.choose({QStringLiteral("COM%1").arg(board->port()), QStringLiteral("Main Code"), QString()},
                       &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    window.clickBrowse();
    window.clickAction();

    QString status;
    QObject::connect(&window.window().session(), &JobSession::statusChanged,
                     [&](const QString& text) { status = text; });
    if (!waitForLineFull({board.get()}, [&](int) { return status == QLatin1String("Send data..."); })) {
        std::fprintf(stderr, "the image did not go out\n");
        std::exit(1);
    }

    const std::vector<std::uint64_t> atCancel{board->board().bytesReceived()};
    const Clock::time_point cancelledAt = Clock::now();
    if (stop == WindowStop::Cancel) {
        window.clickAction();
        round.blockedMs = secondsBetween(cancelledAt, Clock::now()) * 1000.0;
        if (!window.isIdle())
            std::fprintf(stderr, "the window was not idle after Cancel\n");
        measurePortFree(round, *board, cancelledAt);
        // The next job: its start is answered once the port is open again.
        bool opened = false;
        QObject::connect(&window.window().session(), &JobSession::portOpened,
                         [&](bool isOpen) { opened = isOpen; });
        window.clickAction();
        processUntil([&] { return opened; });
        round.nextJob = secondsBetween(cancelledAt, Clock::now());
        window.clickAction();
    } else {
        window.closeAndDestroy();
        round.blockedMs = secondsBetween(cancelledAt, Clock::now()) * 1000.0;
        measurePortFree(round, *board, cancelledAt);
    }
    measureAfter(round, {board.get()}, atCancel, cancelledAt);
    return round;
}

Round cliRound(const Bench::Sandbox& sandbox, const QString& image, int ports, int index)
{
    Round round;
    std::vector<std::unique_ptr<PacedBoard>> boards;
    std::vector<PacedBoard*> watched;
    QStringList arguments{QStringLiteral("--json"),
                          QStringLiteral("--mode"),
                          QStringLiteral("download"),
                          QStringLiteral("--section"),
                          QStringLiteral("Main Code"),
                          QStringLiteral("--file"),
                          image};
    for (int i = 0; i < ports; ++i) {
        boards.push_back(startBoard(sandbox, FirstPort + unsigned(i), index * 10 + i));
        watched.push_back(boards.back().get());
        arguments << QStringLiteral("--port") << boards.back()->device();
    }
    QProcess cli;
    cli.start(QStringLiteral(QUORVELL_CLI_PATH), arguments);
    QByteArray events;
    const bool full = waitForLineFull(watched, [&](int i) {
        events += cli.readAllStandardOutput();
        const QByteArray port = "\"port\":\"" + watched[std::size_t(i)]->device().toUtf8() + '"';
        for (const QByteArray& line : events.split('\n')) {
            if (line.contains("\"text\":\"Send data...\"") && line.contains(port))
                return true;
        }
        return false;
    });
    if (!full) {
        std::fprintf(stderr, "the image did not go out: %s\n", cli.readAllStandardError().constData());
        std::exit(1);
    }
    std::vector<std::uint64_t> atCancel;
    for (PacedBoard* board : watched)
        atCancel.push_back(board->board().bytesReceived());
    const Clock::time_point cancelledAt = Clock::now();
    ::kill(pid_t(cli.processId()), SIGINT);
    cli.waitForFinished(60000);
    round.exited = secondsBetween(cancelledAt, Clock::now());
    if (cli.exitCode() != 130)
        std::fprintf(stderr, "quorvell-cli ended with %d\n", cli.exitCode());
    measureAfter(round, watched, atCancel, cancelledAt);
    return round;
}

// "min to max (median)" of one column over the rounds; "-" where not measured.
std::string spread(const std::vector<Round>& rounds, double Round::*field, const char* format)
{
    std::vector<double> values;
    for (const Round& round : rounds) {
        if (round.*field >= 0)
            values.push_back(round.*field);
    }
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    char text[96];
    const std::string f = std::string(format) + " to " + format + " (median " + format + ")";
    std::snprintf(text, sizeof text, f.c_str(), values.front(), values.back(), values[values.size() / 2]);
    return text;
}

void printRow(const char* what, const std::vector<Round>& rounds, double Round::*field, const char* format)
{
    std::printf("| %s | %s |\n", what, spread(rounds, field, format).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // The port registrations go into a profile store of this run alone, and
    // the window's working files into a folder of its own.
    const Bench::Sandbox sandbox;
    if (!sandbox.enter())
        return 2;
    const auto application = Bench::makeWindowApplication(argc, argv);

    const QString image = sandbox.imagePath();
    if (!Bench::writeFile(image, Bench::randomBytes(ImageBytes, 20261216)))
        return 2;

    std::vector<Round> cancels, closes, ctrlC, gangCtrlC;
    for (int i = 0; i < Rounds; ++i) {
        cancels.push_back(windowRound(sandbox, image, WindowStop::Cancel, i));
        closes.push_back(windowRound(sandbox, image, WindowStop::Close, 100 + i));
        ctrlC.push_back(cliRound(sandbox, image, 1, 200 + i));
        gangCtrlC.push_back(cliRound(sandbox, image, 4, 300 + i));
        std::fprintf(stderr, "round %d of %d done\n", i + 1, Rounds);
    }

    std::printf("Cancel on a line at 115200 baud, %d rounds each (goal: %.0f s)\n\n", Rounds, GoalSeconds);
    std::printf("| Window, Cancel | |\n|---|---|\n");
    printRow("the click on the window's thread", cancels, &Round::blockedMs, "%.1f ms");
    printRow("image bytes reaching the board after it", cancels, &Round::bytesAfter, "%.0f");
    printRow("the last of them, after the click", cancels, &Round::lastByte, "%.3f s");
    printRow("the port free for another opener", cancels, &Round::portFree, "%.3f s");
    printRow("its lock file gone", cancels, &Round::lockFileGone, "%.3f s");
    printRow("the next job's port open", cancels, &Round::nextJob, "%.3f s");
    std::printf("\n| Window, closed | |\n|---|---|\n");
    printRow("the close and the window's end on its thread", closes, &Round::blockedMs, "%.1f ms");
    printRow("image bytes reaching the board after it", closes, &Round::bytesAfter, "%.0f");
    printRow("the last of them, after the close", closes, &Round::lastByte, "%.3f s");
    printRow("the port free for another opener", closes, &Round::portFree, "%.3f s");
    std::printf("\n| quorvell-cli, Ctrl-C | |\n|---|---|\n");
    printRow("one port: image bytes after the signal", ctrlC, &Round::bytesAfter, "%.0f");
    printRow("one port: the last of them", ctrlC, &Round::lastByte, "%.3f s");
    printRow("one port: the program ended", ctrlC, &Round::exited, "%.3f s");
    printRow("gang of 4: image bytes after the signal, most of a port", gangCtrlC, &Round::bytesAfter,
             "%.0f");
    printRow("gang of 4: the last of them", gangCtrlC, &Round::lastByte, "%.3f s");
    printRow("gang of 4: the program ended", gangCtrlC, &Round::exited, "%.3f s");
    return 0;
}
