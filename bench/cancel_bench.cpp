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

#include "base/boxservice.h"
#include "bench/benchsupport.h"
#include "platform/cncomm.h"
#include "platform/portclaim.h"
#include "platform/portdirectory.h"
#include "sim/simboard.h"
#include "widgets/downloaddlg.h"
#include "widgets/filechooser.h"
#include "widgets/windowtimers.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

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

class AnsweredBoxes : public BoxService
{
public:
    Answer showBox(QWidget*, const QString& caption, const QString& text, Icon, Buttons,
                   Answer defaultAnswer) override
    {
        texts << caption + QStringLiteral(": ") + text;
        // The window asks before it closes on a running job.
        return defaultAnswer == Answer::No ? Answer::Yes : defaultAnswer;
    }
    void beep() override {}
    QStringList texts;
};

class GivenFile : public FileChooser
{
public:
    explicit GivenFile(QString path) : m_path(std::move(path)) {}
    QString chooseFileToOpen(QWidget*) override { return m_path; }
    QString chooseFileToSave(QWidget*) override { return m_path; }

private:
    QString m_path;
};

// A paced board registered as COM port.
struct Board
{
    Board(const QString& dir, unsigned port, int index) : port(port)
    {
        SimOptions options;
        options.flashPath = QStringLiteral("%1/flash-%2.bin").arg(dir).arg(index).toStdString();
        options.fast = false;
        board = std::make_unique<SimBoard>(options);
        std::string error;
        if (!board->start(&error)) {
            std::fprintf(stderr, "the simulated board cannot start: %s\n", error.c_str());
            std::exit(2);
        }
        PortDirectory::registerPort(port, device());
    }
    ~Board()
    {
        PortDirectory::unregisterPort(port);
        board->stop();
    }
    QString device() const { return QString::fromStdString(board->devicePath()); }
    // Waits for the end of the cancelled job; the bytes after the cancel and
    // when the last of them arrived.
    bool waitForJobEnd() { return board->waitForJob(std::chrono::seconds(60)).has_value(); }

    unsigned port;
    std::unique_ptr<SimBoard> board;
};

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
bool waitForLineFull(const std::vector<Board*>& boards, const std::function<bool(int)>& sendingData)
{
    std::vector<std::uint64_t> from(boards.size(), 0);
    std::vector<bool> sending(boards.size(), false);
    return processUntil([&] {
        bool full = true;
        for (std::size_t i = 0; i < boards.size(); ++i) {
            if (!sending[i] && sendingData(int(i))) {
                sending[i] = true;
                from[i] = boards[i]->board->bytesReceived();
            }
            full = full && sending[i] && boards[i]->board->bytesReceived() > from[i] + LineFull;
        }
        return full;
    });
}

// The bytes and the time of the last one after the cancel, the most of all
// boards.
void measureAfter(Round& round, const std::vector<Board*>& boards, const std::vector<std::uint64_t>& atCancel,
                  Clock::time_point cancelledAt)
{
    round.bytesAfter = 0;
    round.lastByte = 0;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        boards[i]->waitForJobEnd();
        const SimBoard& board = *boards[i]->board;
        round.bytesAfter = std::max(round.bytesAfter, double(board.bytesReceived() - atCancel[i]));
        if (board.bytesReceived() > atCancel[i])
            round.lastByte = std::max(round.lastByte, secondsBetween(cancelledAt, board.lastByteArrivedAt()));
    }
}

// How long after cancelledAt another opener could have the port and its
// lock file was gone; the window's events go on meanwhile.
void measurePortFree(Round& round, const Board& board, Clock::time_point cancelledAt)
{
    const QString lockFile = PortClaim::lockFilePath(board.device());
    processUntil([&] {
        if (round.lockFileGone < 0 && !QFile::exists(lockFile))
            round.lockFileGone = secondsBetween(cancelledAt, Clock::now());
        if (round.portFree < 0) {
            cnComm probe;
            if (probe.open(board.port, "115200,n,8,1"))
                round.portFree = secondsBetween(cancelledAt, Clock::now());
        }
        return round.portFree >= 0 && round.lockFileGone >= 0;
    });
}

enum class WindowStop { Cancel, Close };

Round windowRound(const QString& dir, const QString& image, WindowStop stop, int index)
{
    Round round;
    Board board(dir, FirstPort, index);
    AnsweredBoxes boxes;
    GivenFile file(image);
    QtWindowTimers timers;
    auto window = std::make_unique<CDownloadDlg>(
        ShellServices{boxes, file, timers, QCoreApplication::applicationFilePath()});
    if (!window->OnInitDialog())
        std::exit(2);
    window->show();
    auto* ports = window->findChild<QComboBox*>(QStringLiteral("serialPortList"));
    auto* sections = window->findChild<QComboBox*>(QStringLiteral("sectionList"));
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(board.port)));
    sections->setCurrentIndex(sections->findText(QStringLiteral("Main Code")));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("browseButton")), Qt::LeftButton);
    auto* action = window->findChild<QPushButton*>(QStringLiteral("actionButton"));
    QTest::mouseClick(action, Qt::LeftButton);

    QString status;
    QObject::connect(&window->session(), &JobSession::statusChanged,
                     [&](const QString& text) { status = text; });
    if (!waitForLineFull({&board}, [&](int) { return status == QLatin1String("Send data..."); })) {
        std::fprintf(stderr, "the image did not go out\n");
        std::exit(1);
    }

    const std::vector<std::uint64_t> atCancel{board.board->bytesReceived()};
    const Clock::time_point cancelledAt = Clock::now();
    if (stop == WindowStop::Cancel) {
        QTest::mouseClick(action, Qt::LeftButton);
        round.blockedMs = secondsBetween(cancelledAt, Clock::now()) * 1000.0;
        if (action->text() != QLatin1String("&Download"))
            std::fprintf(stderr, "the window was not idle after Cancel\n");
        measurePortFree(round, board, cancelledAt);
        // The next job: its start is answered once the port is open again.
        bool opened = false;
        QObject::connect(&window->session(), &JobSession::portOpened, [&](bool isOpen) { opened = isOpen; });
        QTest::mouseClick(action, Qt::LeftButton);
        processUntil([&] { return opened; });
        round.nextJob = secondsBetween(cancelledAt, Clock::now());
        QTest::mouseClick(action, Qt::LeftButton);
    } else {
        window->close();
        window.reset();
        round.blockedMs = secondsBetween(cancelledAt, Clock::now()) * 1000.0;
        measurePortFree(round, board, cancelledAt);
    }
    measureAfter(round, {&board}, atCancel, cancelledAt);
    return round;
}

Round cliRound(const QString& dir, const QString& image, int ports, int index)
{
    Round round;
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<Board*> watched;
    QStringList arguments{QStringLiteral("--json"),
                          QStringLiteral("--mode"),
                          QStringLiteral("download"),
                          QStringLiteral("--section"),
                          QStringLiteral("Main Code"),
                          QStringLiteral("--file"),
                          image};
    for (int i = 0; i < ports; ++i) {
        boards.push_back(std::make_unique<Board>(dir, FirstPort + unsigned(i), index * 10 + i));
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
    for (Board* board : watched)
        atCancel.push_back(board->board->bytesReceived());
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
    // The port registrations go into a profile store of this run alone.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    ::setenv("HOME", qPrintable(home.path()), 1);
    ::setenv("XDG_CONFIG_HOME", qPrintable(home.path()), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    const QString image = home.filePath(QStringLiteral("image.bin"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(Bench::randomBytes(ImageBytes, 20261216)) != ImageBytes)
        return 2;
    file.close();

    std::vector<Round> cancels, closes, ctrlC, gangCtrlC;
    for (int i = 0; i < Rounds; ++i) {
        cancels.push_back(windowRound(home.path(), image, WindowStop::Cancel, i));
        closes.push_back(windowRound(home.path(), image, WindowStop::Close, 100 + i));
        ctrlC.push_back(cliRound(home.path(), image, 1, 200 + i));
        gangCtrlC.push_back(cliRound(home.path(), image, 4, 300 + i));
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
