// The operator's window at work: the real CDownloadDlg on a real
// QApplication (offscreen unless QT_QPA_PLATFORM says otherwise), with its
// real window timers, driven as an operator drives it (list entries chosen
// with keys, buttons clicked), against quorvell-sim as a process of its own
// pacing its line at 115200 baud and registered as COM9. Only the boxes and
// the file dialog are stand-ins that answer without a person. The whole
// process works in a sandbox (XDG_CONFIG_HOME and TMPDIR), which the board
// shares, so its registration reaches the window's port list.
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

#include "base/boxservice.h"
#include "bench/benchsupport.h"
#include "config/blockformat.h"
#include "config/configfile.h"
#include "platform/portdirectory.h"
#include "platform/profilestore.h"
#include "station/station.h"
#include "widgets/downloaddlg.h"
#include "widgets/filechooser.h"
#include "widgets/gangview.h"
#include "widgets/stationcontrol.h"
#include "widgets/windowtimers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Bench;

constexpr unsigned BoardPort = 9;
constexpr char Chip[] = "TQ664";
constexpr double StallGoalMs = 50.0;
constexpr double LineRatioGoal = 0.01;
constexpr std::uint32_t WholeImageBytes = 16u << 20;
// Gaps of the 1 ms pulse longer than this are kept for the report.
constexpr double NotedGapMs = 4.0;
constexpr int ListedGaps = 8;
constexpr auto JobTimeLimit = std::chrono::minutes(15);
constexpr auto IdleLoopTime = std::chrono::seconds(60);
constexpr int GangBoards = 16;
constexpr unsigned GangFirstPort = 41;
constexpr std::uint32_t GangImageBytes = 256 * 1024;
constexpr double FractionGoal = 0.99;
constexpr double CpuShareGoal = 5.0;  // percent
constexpr double MemoryGoalMiB = 4.0; // per port

// ---------------------------------------------------------------- the window's surroundings

// Every box answered at once with its default button, and kept.
class AnsweredBoxes : public BoxService
{
public:
    Answer showBox(QWidget*, const QString& caption, const QString& text, Icon, Buttons,
                   Answer defaultAnswer) override
    {
        texts.push_back((caption + QStringLiteral(": ") + text).toStdString());
        return defaultAnswer;
    }
    void beep() override {}

    std::vector<std::string> texts;
};

// The file dialogs, answered with one path.
class GivenFile : public FileChooser
{
public:
    explicit GivenFile(QString path) : m_path(std::move(path)) {}
    QString chooseFileToOpen(QWidget*) override { return m_path; }
    QString chooseFileToSave(QWidget*) override { return m_path; }

private:
    QString m_path;
};

// ---------------------------------------------------------------- the event loop's pulse

// A 1 ms timer on the window's thread. A gap between two firings is time in
// which the thread handled nothing else: the event loop's stall. Marks
// stamp the steps and statuses of the job, so that each gap can be placed.
class StallMeter : public QObject
{
public:
    struct Mark
    {
        Clock::time_point at;
        std::string text;
    };
    struct Gap
    {
        Clock::time_point from;
        Clock::time_point to;
        bool preparing = false; // the image was being prepared when the gap began
        // Where the window's thread spent the gap, from the scheduler: on a
        // CPU (running code of its own), waiting for one (ready, but other
        // threads or processes ran), or neither (blocked in the kernel: a
        // file sync, a lock, a sleep).
        double runningMs = 0;
        double waitingMs = 0;

        double ms() const { return secondsBetween(from, to) * 1000.0; }
        double blockedMs() const { return std::max(0.0, ms() - runningMs - waitingMs); }
    };

    StallMeter() : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, &StallMeter::tick);
    }

    ~StallMeter()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }

    // The session whose image preparation the gaps are marked with.
    void watch(const JobSession* session) { m_session = session; }

    void start()
    {
        m_lastSched = schedTimes();
        m_start = m_last = Clock::now();
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
        m_end = Clock::now();
    }
    void mark(const std::string& text) { m_marks.push_back({Clock::now(), text}); }

    Clock::time_point startedAt() const { return m_start; }
    double seconds() const { return secondsBetween(m_start, m_end); }
    long ticks() const { return m_ticks; }
    double longestMs() const { return m_longestMs; }
    int gapsLongerThan(double ms) const
    {
        return int(
            std::count_if(m_gaps.begin(), m_gaps.end(), [ms](const Gap& gap) { return gap.ms() > ms; }));
    }
    std::vector<Gap> longest(int count) const
    {
        std::vector<Gap> gaps = m_gaps;
        std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.ms() > b.ms(); });
        gaps.resize(std::min<std::size_t>(gaps.size(), std::size_t(count)));
        return gaps;
    }
    // The last mark at or before the moment, and those inside (from, to].
    std::string markAt(Clock::time_point at) const
    {
        std::string text = "(before the first mark)";
        for (const Mark& mark : m_marks) {
            if (mark.at <= at)
                text = mark.text;
        }
        return text;
    }
    std::vector<std::string> marksDuring(Clock::time_point from, Clock::time_point to) const
    {
        std::vector<std::string> texts;
        for (const Mark& mark : m_marks) {
            if (mark.at > from && mark.at <= to)
                texts.push_back(mark.text);
        }
        return texts;
    }
    const std::vector<Mark>& marks() const { return m_marks; }

private:
    void tick()
    {
        const Clock::time_point now = Clock::now();
        const SchedTimes sched = schedTimes();
        const Gap gap{m_last, now, m_wasPreparing, (sched.running - m_lastSched.running) / 1e6,
                      (sched.waiting - m_lastSched.waiting) / 1e6};
        m_lastSched = sched;
        m_longestMs = std::max(m_longestMs, gap.ms());
        if (gap.ms() > NotedGapMs)
            m_gaps.push_back(gap);
        const bool preparing = m_session && m_session->isPreparingImage();
        if (preparing != m_wasPreparing)
            mark(preparing ? "image preparation running" : "image preparation over");
        m_wasPreparing = preparing;
        m_last = now;
        ++m_ticks;
    }

    // The thread's time on a CPU and waiting for one, in nanoseconds.
    struct SchedTimes
    {
        double running = 0;
        double waiting = 0;
    };
    SchedTimes schedTimes() const
    {
        char text[128] = {};
        SchedTimes times;
        if (m_schedstat >= 0 && ::pread(m_schedstat, text, sizeof text - 1, 0) > 0)
            std::sscanf(text, "%lf %lf", &times.running, &times.waiting);
        return times;
    }

    int m_schedstat = -1; // this thread's: the meter is made on the window's thread
    SchedTimes m_lastSched;
    const JobSession* m_session = nullptr;
    QTimer m_timer;
    Clock::time_point m_start{};
    Clock::time_point m_end{};
    Clock::time_point m_last{};
    bool m_wasPreparing = false;
    long m_ticks = 0;
    double m_longestMs = 0;
    std::vector<Gap> m_gaps;
    std::vector<Mark> m_marks;
};

// ---------------------------------------------------------------- one job through the window

double cpuSecondsOfThisProcess()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

struct WindowRun
{
    JobRun job;
    double jobSeconds = 0;
    double windowCpuSeconds = 0; // the whole process: window, worker and preparation
};

// The board's output is read as it comes, so that its trace never fills the
// pipe while the window's event loop runs.
class BoardReader
{
public:
    explicit BoardReader(Child& board)
    {
        for (Child::Stream stream : {Child::Out, Child::Err}) {
            auto& notifier = m_notifiers[stream];
            notifier = std::make_unique<QSocketNotifier>(board.fd(stream), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [&board, &notifier, stream] {
                                 if (!board.take(stream))
                                     notifier->setEnabled(false);
                             });
        }
    }

private:
    std::unique_ptr<QSocketNotifier> m_notifiers[2];
};

// The operator's way of choosing an entry: to the top of the list, then down.
bool chooseInList(QComboBox* list, const QString& text)
{
    const int target = list ? list->findText(text) : -1;
    if (target < 0)
        return false;
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < target; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    return list->currentIndex() == target;
}

QString plainStatus(const CDownloadDlg& window)
{
    QTextDocument document;
    document.setHtml(window.findChild<QLabel*>("statusLine")->text());
    return document.toPlainText();
}

// Downloads image into section "All" of a paced board through the window;
// the meter, when given, runs from the operator's choice of the file to the
// job's end. The board's flash afterwards must hold the section's bytes.
WindowRun runWindowJob(const QByteArray& image, StallMeter* meter)
{
    WindowRun result;
    JobRun& run = result.job;
    QTemporaryDir root;
    const QString base = root.path() + QLatin1Char('/');
    const QString flashPath = base + QStringLiteral("flash.bin");
    const QString imagePath = base + QStringLiteral("image.bin");
    if (!root.isValid() || !writeFile(imagePath, image)) {
        run.error = "cannot write the run's files in " + base.toStdString();
        return result;
    }
    QDir().mkpath(base + QStringLiteral("prep"));
    run.packedLength = packedImageLength(imagePath, base + QStringLiteral("prep/"));
    if (run.packedLength <= 0) {
        run.error = "the image could not be prepared";
        return result;
    }

    // The board shares this process's sandbox, so that its registration as
    // COM9 is in the profile store that the window reads.
    const std::vector<std::string> environment = environmentWith(
        qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(), qEnvironmentVariable("TMPDIR").toStdString());
    Child board;
    std::string device;
    if (!startBoard(board, Chip, flashPath, environment, {"--com", std::to_string(BoardPort)}, &device,
                    &run.error))
        return result;
    if (!pump(
            {&board}, [&] { return PortDirectory::devicePath(BoardPort) == QString::fromStdString(device); },
            Clock::now() + std::chrono::seconds(10))) {
        run.error = "the board did not register as COM" + std::to_string(BoardPort);
        return result;
    }

    AnsweredBoxes boxes;
    GivenFile files(imagePath);
    QtWindowTimers timers;
    bool finished = false;
    {
        BoardReader reader(board);
        CDownloadDlg window(ShellServices{boxes, files, timers, QCoreApplication::applicationFilePath()});
        if (!window.OnInitDialog()) {
            run.error = "the window's start-up failed";
            return result;
        }
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            run.error = "the window was not shown";
            return result;
        }
        QTest::mouseClick(window.findChild<QPushButton*>("optionPanelButton"), Qt::LeftButton);
        const QString port = QStringLiteral("COM%1").arg(BoardPort);
        if (!chooseInList(window.findChild<QComboBox*>("modeList"), QStringLiteral("Download")) ||
            !chooseInList(window.findChild<QComboBox*>("serialPortList"), port) ||
            !chooseInList(window.findChild<QComboBox*>("sectionList"), QLatin1String(AllSectionName)) ||
            !chooseInList(window.findChild<QComboBox*>("chipTypeList"), QLatin1String(Chip))) {
            run.error =
                "the window does not offer Download, " + port.toStdString() + ", section All or " + Chip;
            return result;
        }

        // Every report of the job session, stamped as the window's thread
        // handles it, with the status and both percentages after it.
        JobSession& session = window.session();
        StatusLine current{};
        const auto record = [&] {
            current.at = Clock::now();
            run.progress.push_back(current);
        };
        QObject::connect(&session, &JobSession::statusChanged, &window, [&](const QString& text, char) {
            current.status = text.toStdString();
            record();
            if (meter)
                meter->mark("status \"" + current.status + "\"");
        });
        QObject::connect(&session, &JobSession::subProgressChanged, &window, [&](int percent) {
            current.sub = percent;
            record();
        });
        QObject::connect(&session, &JobSession::mainProgressChanged, &window, [&](int percent) {
            current.main = percent;
            record();
        });

        QEventLoop loop;
        QObject::connect(&session, &JobSession::ended, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QTimer::singleShot(JobTimeLimit, &loop, &QEventLoop::quit);
        // The operator's steps come one by one, each from the event loop, as
        // clicks do; the meter runs from before the first.
        auto* browse = window.findChild<QPushButton*>("browseButton");
        auto* action = window.findChild<QPushButton*>("actionButton");
        const auto step = [&](const char* text, QPushButton* button) {
            if (meter)
                meter->mark(text);
            QTest::mouseClick(button, Qt::LeftButton);
            if (meter)
                meter->mark(std::string(text) + ": handled");
        };
        if (meter) {
            meter->watch(&session);
            meter->start();
            meter->mark("idle");
        }
        // A pause between the steps, so that each is handled on its own.
        QTimer::singleShot(20, &window, [&] {
            step("operator chooses the image", browse);
            QTimer::singleShot(50, &window, [&] {
                step("operator presses Download (check, port-open handshake, start)", action);
            });
        });
        const double cpuBefore = cpuSecondsOfThisProcess();
        const Clock::time_point startedAt = Clock::now();
        loop.exec();
        if (meter) {
            meter->stop();
            meter->watch(nullptr);
        }
        result.jobSeconds = secondsBetween(startedAt, Clock::now());
        result.windowCpuSeconds = cpuSecondsOfThisProcess() - cpuBefore;
        if (finished && plainStatus(window) != QLatin1String("Mission completed"))
            run.error = "the job ended with \"" + plainStatus(window).toStdString() + "\"";
        // The window goes as at the program's end: its worker closes the
        // port, and the board, which ran one job, ends.
    }
    const bool boardEnded = pump(
        {&board}, [&] { return board.exited(); }, Clock::now() + std::chrono::seconds(30));
    board.terminate();
    board.drain();
    run.boardTrace = boardTrace(board);
    run.boardUsage = board.usage();
    run.boardWall = board.wallSeconds();

    std::string record = "\n  boxes:";
    for (const std::string& text : boxes.texts)
        record += "\n    " + text;
    record += "\n  quorvell-sim:" + joined(board.lines(Child::Out)) + joined(board.lines(Child::Err));
    if (!finished) {
        run.error = "the job did not end in time" + record;
    } else if (!run.error.empty()) {
        run.error += record;
    } else if (!boxes.texts.empty()) {
        run.error = "the window showed boxes" + record;
    } else if (!boardEnded || board.exitCode() != 0) {
        run.error = "quorvell-sim saw deviations (exit " + std::to_string(board.exitCode()) + ")" + record;
    } else if (readFile(flashPath).left(AllSectionBytes) != image.left(AllSectionBytes)) {
        run.error = "the board's flash does not hold the section after the download" + record;
    }
    return result;
}

// ---------------------------------------------------------------- the gang view

// The resident memory of this process now, in MiB.
double residentMiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

struct GangWindowRun
{
    std::string error;
    std::vector<std::string> ports;
    std::vector<JobRun> jobs; // one per port
    double jobSeconds = 0;
    double cpuSeconds = 0;
    double residentBeforeMiB = 0;
    double peakAfterMiB = 0;
};

// A stand-in for the window's executable: the built-in configuration with
// the gang pinned, as a production engineer would append it.
QString programWithGang(const QString& path, const QStringList& ports)
{
    QByteArray text = DefaultConfigText();
    text.replace("[Config]", "[Config]\r\nGangPorts=" + ports.join(QLatin1Char(',')).toLatin1());
    const QByteArray program(256, 'P');
    std::string block;
    if (!ConfigBlock::MakeBlock(std::string_view(text.constData(), std::size_t(text.size())),
                                std::uint64_t(program.size()), &block) ||
        !writeFile(path, program + QByteArray::fromStdString(block)))
        return QString();
    return path;
}

// Downloads image into section "All" of GangBoards paced boards through the
// window's gang view, one press of Download.
GangWindowRun runGangWindowJob(const QByteArray& image, StallMeter& meter)
{
    GangWindowRun result;
    QTemporaryDir root;
    const QString base = root.path() + QLatin1Char('/');
    const QString imagePath = base + QStringLiteral("image.bin");
    if (!root.isValid() || !writeFile(imagePath, image)) {
        result.error = "cannot write the run's files in " + base.toStdString();
        return result;
    }
    QDir().mkpath(base + QStringLiteral("prep"));
    const qint64 packed = packedImageLength(imagePath, base + QStringLiteral("prep/"));
    const std::vector<std::string> environment = environmentWith(
        qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(), qEnvironmentVariable("TMPDIR").toStdString());
    std::vector<std::unique_ptr<Child>> boards;
    std::vector<QString> flashPaths;
    QStringList names;
    for (int i = 0; i < GangBoards; ++i) {
        const unsigned com = GangFirstPort + unsigned(i);
        boards.push_back(std::make_unique<Child>());
        flashPaths.push_back(base + QStringLiteral("flash%1.bin").arg(i));
        std::string device;
        if (!startBoard(*boards.back(), Chip, flashPaths.back(), environment, {"--com", std::to_string(com)},
                        &device, &result.error))
            return result;
        if (!pump(
                {boards.back().get()},
                [&] { return PortDirectory::devicePath(com) == QString::fromStdString(device); },
                Clock::now() + std::chrono::seconds(10))) {
            result.error = "a board did not register as COM" + std::to_string(com);
            return result;
        }
        names << QStringLiteral("COM%1").arg(com);
        result.ports.push_back(names.back().toStdString());
    }
    const QString program = programWithGang(base + QStringLiteral("quorvell"), names);
    result.jobs.resize(std::size_t(GangBoards));
    for (auto& job : result.jobs)
        job.packedLength = packed;

    AnsweredBoxes boxes;
    GivenFile files(imagePath);
    QtWindowTimers timers;
    bool ended = false;
    {
        std::vector<std::unique_ptr<BoardReader>> readers;
        for (auto& board : boards)
            readers.push_back(std::make_unique<BoardReader>(*board));
        CDownloadDlg window(ShellServices{boxes, files, timers, program});
        if (program.isEmpty() || !window.OnInitDialog() || !window.gangView()) {
            result.error = "the window did not open in its gang layout";
            return result;
        }
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            result.error = "the window was not shown";
            return result;
        }
        QTest::mouseClick(window.findChild<QPushButton*>("optionPanelButton"), Qt::LeftButton);
        if (!chooseInList(window.findChild<QComboBox*>("modeList"), QStringLiteral("Download")) ||
            !chooseInList(window.findChild<QComboBox*>("sectionList"), QLatin1String(AllSectionName)) ||
            !chooseInList(window.findChild<QComboBox*>("chipTypeList"), QLatin1String(Chip))) {
            result.error = std::string("the window does not offer Download, section All or ") + Chip;
            return result;
        }
        // Every report of each station port, stamped as the window's thread
        // handles it.
        std::vector<StatusLine> current(std::size_t(GangBoards), StatusLine{});
        QObject::connect(&window.station(), &StationControl::started, &window, [&](Station* station) {
            for (int i = 0; i < station->portCount(); ++i) {
                StationPort& port = station->port(i);
                StatusLine& line = current[std::size_t(i)];
                JobRun& job = result.jobs[std::size_t(i)];
                const auto record = [&line, &job] {
                    line.at = Clock::now();
                    job.progress.push_back(line);
                };
                QObject::connect(&port, &StationPort::statusChanged, &window,
                                 [&line, record](const QString& text, char) {
                                     line.status = text.toStdString();
                                     record();
                                 });
                QObject::connect(&port, &StationPort::subProgressChanged, &window,
                                 [&line, record](int percent) {
                                     line.sub = percent;
                                     record();
                                 });
                QObject::connect(&port, &StationPort::mainProgressChanged, &window,
                                 [&line, record](int percent) {
                                     line.main = percent;
                                     record();
                                 });
            }
        });
        QEventLoop loop;
        QObject::connect(&window.station(), &StationControl::ended, &loop, [&] {
            ended = true;
            loop.quit();
        });
        QTimer::singleShot(JobTimeLimit, &loop, &QEventLoop::quit);
        auto* browse = window.findChild<QPushButton*>("browseButton");
        auto* action = window.findChild<QPushButton*>("actionButton");
        meter.start();
        meter.mark("idle");
        QTimer::singleShot(20, &window, [&] {
            meter.mark("operator chooses the image");
            QTest::mouseClick(browse, Qt::LeftButton);
            QTimer::singleShot(50, &window, [&] {
                meter.mark("operator presses Download");
                QTest::mouseClick(action, Qt::LeftButton);
                meter.mark("operator presses Download: handled");
            });
        });
        result.residentBeforeMiB = residentMiB();
        const double cpuBefore = cpuSecondsOfThisProcess();
        const Clock::time_point startedAt = Clock::now();
        loop.exec();
        meter.stop();
        result.jobSeconds = secondsBetween(startedAt, Clock::now());
        result.cpuSeconds = cpuSecondsOfThisProcess() - cpuBefore;
        result.peakAfterMiB = peakMiB();
        for (int i = 0; i < GangBoards && ended && result.error.empty(); ++i) {
            if (window.gangView()->mark(i) != PassFailMark::Mark::Passed)
                result.error = names[i].toStdString() + " ended with \"" +
                               window.gangView()->statusText(i).toStdString() + "\"";
        }
    }
    for (std::size_t i = 0; i < boards.size(); ++i) {
        pump(
            {boards[i].get()}, [&] { return boards[i]->exited(); }, Clock::now() + std::chrono::seconds(30));
        boards[i]->terminate();
        boards[i]->drain();
        result.jobs[i].boardTrace = boardTrace(*boards[i]);
        if (result.error.empty() && readFile(flashPaths[i]).left(qsizetype(image.size())) != image)
            result.error = result.ports[i] + ": the board's flash does not hold the image";
    }
    if (!ended)
        result.error = "the gang did not end in time";
    else if (result.error.empty() && !boxes.texts.empty())
        result.error = "the window showed boxes: " + boxes.texts.front();
    return result;
}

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

bool failed(benchmark::State& state, const JobRun& run)
{
    if (run.error.empty())
        return false;
    state.SkipWithError(run.error.c_str());
    std::fprintf(stderr, "%s\n", run.error.c_str());
    return true;
}

void printLongestGaps(const StallMeter& meter, const char* since)
{
    // The clock's own reading of the start lets other records of the same
    // moments (a trace, a second meter) be laid beside these.
    std::printf("the longest gaps (at: seconds from %s, at %.3f s of the monotonic clock):\n", since,
                std::chrono::duration<double>(meter.startedAt().time_since_epoch()).count());
    for (const StallMeter::Gap& gap : meter.longest(ListedGaps)) {
        std::printf(
            "  %7.1f ms at %8.3f s  (running %.1f, waiting for a CPU %.1f, blocked %.1f ms)  in %s%s\n",
            gap.ms(), secondsBetween(meter.startedAt(), gap.from), gap.runningMs, gap.waitingMs,
            gap.blockedMs(), meter.markAt(gap.from).c_str(), gap.preparing ? " [image being prepared]" : "");
        for (const std::string& text : meter.marksDuring(gap.from, gap.to))
            std::printf("               during it: %s\n", text.c_str());
    }
}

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
        if (failed(state, run.job))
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
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            std::fprintf(stderr, "%s\n", run.error.c_str());
            return;
        }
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
        if (failed(state, window.job))
            return;
        const JobRun cli = runCliJob({Chip, "download", AllSectionName, image, {}});
        if (failed(state, cli))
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
    // The whole process, and the board it starts, work in a sandbox: the
    // window's profile store and its temporary files never touch the user's.
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 2;
    const QString config = sandbox.filePath(QStringLiteral("config"));
    const QString temp = sandbox.filePath(QStringLiteral("tmp"));
    QDir().mkpath(config);
    QDir().mkpath(temp);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("TMPDIR", QFile::encodeName(temp));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The profile store's names, as quorvell's application object sets them.
    QCoreApplication::setOrganizationName(QLatin1String(ProfileStore::OrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(ProfileStore::ApplicationName));

    benchmark::RegisterBenchmark("Responsiveness/WholeImage16MiB", BM_Responsiveness)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Responsiveness/IdleLoop", BM_IdleLoop)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("GangView/SixteenPorts", BM_GangView)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("LineTime/WindowVsCli", BM_LineTime)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
