/*
 * Runs whole download jobs through a DrivenWindow against board processes and gathers timings,
 * reports, traces and an error text. Both runs take the same path: write the image, start the
 * boards, open the window, schedule the operator's steps, run the event loop until the job ends,
 * let the window go, then wait for the boards and compare their flash with the image. Reports
 * arrive through signal handlers that hold references into the result, so its vectors must not
 * move while the window lives.
 */
#include "bench/windowruns.h"

#include "bench/windowdriver.h"
#include "config/blockformat.h"
#include "config/configfile.h"
#include "job/jobsession.h"
#include "station/station.h"
#include "widgets/gangview.h"
#include "widgets/stationcontrol.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <memory>

namespace Bench {

namespace {

constexpr unsigned BoardPort = 9;
// With GangBoards at 16 the gang takes COM41 to COM56, which leaves the single board's COM9 out of
// its range.
constexpr unsigned GangFirstPort = 41;
constexpr auto JobTimeLimit = std::chrono::minutes(15);

QString portName(unsigned port)
{
    return QStringLiteral("COM%1").arg(port);
}

// The boards share this process's sandbox, so that their registrations
// are in the profile store that the window reads.
std::vector<std::string> environmentOfThisProcess()
{
    return environmentWith(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(),
                           qEnvironmentVariable("TMPDIR").toStdString());
}

// A board's output is read as it comes, so that its trace never fills the
// pipe while the window's event loop runs.
class BoardReader
{
public:
    // The stream's value is the index into m_notifiers, so Child::Out and Child::Err have to be 0
    // and 1. The handlers keep references to the board and to the array's entries: the board must
    // outlive the reader, and the reader must stay where it was built.
    explicit BoardReader(Child& board)
    {
        for (Child::Stream stream : {Child::Out, Child::Err}) {
            auto& notifier = m_notifiers[stream];
            notifier = std::make_unique<QSocketNotifier>(board.fd(stream), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [&board, &notifier, stream] {
                                 // A pipe at its end stays readable, so a notifier left enabled
                                 // would wake the event loop again and again.
                                 if (!board.take(stream))
                                     notifier->setEnabled(false);
                             });
        }
    }

private:
    std::unique_ptr<QSocketNotifier> m_notifiers[2];
};

// Every report of a job's source (the window's job session, or a port of
// its station), stamped as the window's thread handles it, with the status
// and both percentages after it; each status marked on the meter too, when
// there is one.
template <typename Source>
void recordReports(Source& source, QObject* context, std::vector<StatusLine>& progress, StallMeter* meter)
{
    // The three handlers share this one line and append a copy of it at each report, so a report
    // carries the latest values of the other two. After status "Download" with sub 40 and main 10,
    // a sub report of 41 appends "Download", 41, 10. The handlers keep the line alive through the
    // shared pointer, but progress is held by reference and must outlive the connections.
    const auto current = std::make_shared<StatusLine>();
    const auto record = [current, &progress] {
        current->at = Clock::now();
        progress.push_back(*current);
    };
    QObject::connect(&source, &Source::statusChanged, context, [=](const QString& text, char) {
        current->status = text.toStdString();
        record();
        if (meter)
            meter->mark("status \"" + current->status + "\"");
    });
    QObject::connect(&source, &Source::subProgressChanged, context, [=](int percent) {
        current->sub = percent;
        record();
    });
    QObject::connect(&source, &Source::mainProgressChanged, context, [=](int percent) {
        current->main = percent;
        record();
    });
}

// The operator's steps come one by one, each from the event loop as clicks
// do, with a pause before each so that each is handled on its own: the
// file chosen, then Download pressed. The meter, when given, marks each
// step and its end.
void scheduleOperatorSteps(DrivenWindow& window, StallMeter* meter, const std::string& pressText)
{
    const auto step = [&window, meter](const std::string& text, void (DrivenWindow::*click)()) {
        if (meter)
            meter->mark(text);
        (window.*click)();
        // This mark comes once the click has returned, so work done inside the click is told apart
        // from work the event loop does later.
        if (meter)
            meter->mark(text + ": handled");
    };
    // The second timer is started only after the first click has returned, so the press cannot
    // overtake the choice of the image, however long that takes. Both timers belong to the window
    // and do not fire once it is destroyed.
    QTimer::singleShot(20, &window.window(), [&window, step, pressText] {
        step("operator chooses the image", &DrivenWindow::clickBrowse);
        QTimer::singleShot(50, &window.window(),
                           [step, pressText] { step(pressText, &DrivenWindow::clickAction); });
    });
}

double cpuSecondsOfThisProcess()
{
    return cpuSeconds(usageOfThisProcess());
}

// A stand-in for the window's executable: the built-in configuration with
// the gang pinned, as a production engineer would append it.
QString programWithGang(const QString& path, const QStringList& ports)
{
    QByteArray text = DefaultConfigText();
    // For COM41 and COM42 the line under the section's header reads GangPorts=COM41,COM42.
    text.replace("[Config]", "[Config]\r\nGangPorts=" + ports.join(QLatin1Char(',')).toLatin1());
    // Filler bytes take the place of the program's code. The block is made for this length and
    // written directly behind it, so the two must stay in step.
    const QByteArray program(256, 'P');
    std::string block;
    // A block that cannot be made and a file that cannot be written both give an empty path, which
    // the caller tests for.
    if (!ConfigBlock::MakeBlock(std::string_view(text.constData(), std::size_t(text.size())),
                                std::uint64_t(program.size()), &block) ||
        !writeFile(path, program + QByteArray::fromStdString(block)))
        return QString();
    return path;
}

} // namespace

// Returns early with job.error set when the image, the board or the window cannot be made ready;
// the timings then stay 0. Later failures still collect the board's trace and usage before the
// error is settled.
WindowRun runWindowJob(const QByteArray& image, StallMeter* meter)
{
    WindowRun result;
    JobRun& run = result.job;
    // Declared before the board and the window, so it is destroyed after both.
    const Sandbox files;
    if (!files.writeImage(image, &run.packedLength, &run.error))
        return result;
    const QString flashPath = files.filePath(QStringLiteral("flash.bin"));
    Child board;
    // The board is registered before the window opens, because choose has to find COM9 in the port
    // list.
    if (!startRegisteredBoard(board, WindowChip, flashPath, environmentOfThisProcess(), BoardPort,
                              &run.error))
        return result;

    // These outlive the block below, whose end destroys the window; the checks after it need them.
    bool finished = false;
    std::vector<std::string> boxes;
    {
        // The reader goes at the end of this block, so its notifiers are gone before pump and
        // drain deal with the same board.
        BoardReader reader(board);
        DrivenWindow window(files.imagePath(), QCoreApplication::applicationFilePath());
        if (!window.open(&run.error) ||
            !window.choose({portName(BoardPort), QLatin1String(AllSectionName), QLatin1String(WindowChip)},
                           &run.error))
            return result;
        JobSession& session = window.window().session();
        // Connected before the steps are scheduled, so that the job's first report is recorded
        // too.
        recordReports(session, &window.window(), run.progress, meter);
        if (meter) {
            meter->watch(&session);
            meter->start();
            meter->mark("idle");
        }
        scheduleOperatorSteps(window, meter, "operator presses Download (check, port-open handshake, start)");
        // The scheduled clicks fire only inside runUntilJobEnds, so the measured time includes the
        // pauses of 20 and 50 ms before them.
        const double cpuBefore = cpuSecondsOfThisProcess();
        const Clock::time_point startedAt = Clock::now();
        finished = window.runUntilJobEnds(JobTimeLimit);
        if (meter) {
            meter->stop();
            // The meter belongs to the caller and outlives the session, which goes with the
            // window, so it must let go of it here.
            meter->watch(nullptr);
        }
        result.jobSeconds = secondsBetween(startedAt, Clock::now());
        result.windowCpuSeconds = cpuSecondsOfThisProcess() - cpuBefore;
        if (finished && window.statusText() != QLatin1String("Mission completed"))
            run.error = "the job ended with \"" + window.statusText().toStdString() + "\"";
        boxes = window.boxTexts();
        // The window goes as at the program's end: its worker closes the
        // port, and the board, which ran one job, ends.
    }
    const bool boardEnded = pump(
        {&board}, [&] { return board.exited(); }, Clock::now() + std::chrono::seconds(30));
    // A board that has not exited within the 30 seconds is ended here, before the rest of its
    // output and its usage are collected.
    board.terminate();
    board.drain();
    run.boardTrace = boardTrace(board);
    run.boardUsage = board.usage();
    run.boardWall = board.wallSeconds();

    std::string record = "\n  boxes:";
    for (const std::string& text : boxes)
        record += "\n    " + text;
    record += "\n  quorvell-sim:" + joined(board.lines(Child::Out)) + joined(board.lines(Child::Err));
    // One error is reported, the earliest in this chain. A time-out replaces any earlier text; a
    // job that ended with another status keeps that text even if the board also exited with a code
    // other than 0.
    if (!finished) {
        run.error = "the job did not end in time" + record;
    } else if (!run.error.empty()) {
        run.error += record;
    } else if (!boxes.empty()) {
        run.error = "the window showed boxes" + record;
    } else if (!boardEnded || board.exitCode() != 0) {
        run.error = "quorvell-sim saw deviations (exit " + std::to_string(board.exitCode()) + ")" + record;
    } else if (readFile(flashPath).left(AllSectionBytes) != image.left(AllSectionBytes)) {
        // Both sides are cut to AllSectionBytes, so bytes beyond the section do not count.
        run.error = "the board's flash does not hold the section after the download" + record;
    }
    return result;
}

// Differs from the single run in that the ports come from a configuration written for this run,
// and the reports from the station's ports instead of the window's session. Boards, flash paths,
// names, jobs and the view's rows all share one index, so their order must stay the same.
GangWindowRun runGangWindowJob(const QByteArray& image, StallMeter& meter)
{
    GangWindowRun result;
    const Sandbox files;
    qint64 packed = 0;
    if (!files.writeImage(image, &packed, &result.error))
        return result;
    // Held by pointer, so that each Child keeps its address while the vector grows.
    std::vector<std::unique_ptr<Child>> boards;
    std::vector<QString> flashPaths;
    QStringList names;
    for (int i = 0; i < GangBoards; ++i) {
        const unsigned port = GangFirstPort + unsigned(i);
        boards.push_back(std::make_unique<Child>());
        flashPaths.push_back(files.filePath(QStringLiteral("flash%1.bin").arg(i)));
        if (!startRegisteredBoard(*boards.back(), WindowChip, flashPaths.back(), environmentOfThisProcess(),
                                  port, &result.error))
            return result;
        names << portName(port);
        result.ports.push_back(names.back().toStdString());
    }
    const QString program = programWithGang(files.filePath(QStringLiteral("quorvell")), names);
    if (program.isEmpty()) {
        result.error = "the window's configuration with the gang could not be written";
        return result;
    }
    // Sized before the recorders are connected, since they keep references to the progress vectors
    // inside; resizing later would leave those dangling.
    result.jobs.resize(std::size_t(GangBoards));
    for (auto& job : result.jobs)
        job.packedLength = packed;

    bool ended = false;
    std::vector<std::string> boxes;
    {
        std::vector<std::unique_ptr<BoardReader>> readers;
        for (auto& board : boards)
            readers.push_back(std::make_unique<BoardReader>(*board));
        DrivenWindow window(files.imagePath(), program);
        if (!window.open(&result.error) ||
            !window.choose({QString(), QLatin1String(AllSectionName), QLatin1String(WindowChip)},
                           &result.error))
            return result;
        // The view is dereferenced after the job, so a window without one has to be turned away
        // here.
        if (!window.window().gangView()) {
            result.error = "the window did not open in its gang layout";
            return result;
        }
        // The station is handed over by the started signal, so its ports can be connected only
        // then. Its port count must not exceed GangBoards, the size of jobs. The ports get no
        // meter, so their statuses leave no marks on it.
        QObject::connect(&window.window().station(), &StationControl::started, &window.window(),
                         [&](Station* station) {
                             for (int i = 0; i < station->portCount(); ++i)
                                 recordReports(station->port(i), &window.window(),
                                               result.jobs[std::size_t(i)].progress, nullptr);
                         });
        meter.start();
        meter.mark("idle");
        scheduleOperatorSteps(window, &meter, "operator presses Download");
        result.residentBeforeMiB = residentMiB();
        const double cpuBefore = cpuSecondsOfThisProcess();
        const Clock::time_point startedAt = Clock::now();
        ended = window.runUntilJobEnds(JobTimeLimit);
        meter.stop();
        result.jobSeconds = secondsBetween(startedAt, Clock::now());
        result.cpuSeconds = cpuSecondsOfThisProcess() - cpuBefore;
        // This is the peak of the process's whole life, so it also covers whatever ran before this
        // job.
        result.peakAfterMiB = maxRssMiB(usageOfThisProcess());
        const GangView& view = *window.window().gangView();
        // Stops at the first port that did not pass, and is skipped altogether after a time-out.
        for (int i = 0; i < GangBoards && ended && result.error.empty(); ++i) {
            if (view.mark(i) != PassFailMark::Mark::Passed)
                result.error =
                    names[i].toStdString() + " ended with \"" + view.statusText(i).toStdString() + "\"";
        }
        boxes = window.boxTexts();
    }
    // The boards are waited for in turn, each with its own 30 seconds, so the waits can add up to
    // 8 minutes for 16 boards.
    for (std::size_t i = 0; i < boards.size(); ++i) {
        pump(
            {boards[i].get()}, [&] { return boards[i]->exited(); }, Clock::now() + std::chrono::seconds(30));
        boards[i]->terminate();
        boards[i]->drain();
        result.jobs[i].boardTrace = boardTrace(*boards[i]);
        // Flash is read only while no error is set, so the first mismatch is the one named. The
        // flash is cut to the image's length, and the image is compared whole.
        if (result.error.empty() && readFile(flashPaths[i]).left(qsizetype(image.size())) != image)
            result.error = result.ports[i] + ": the board's flash does not hold the image";
    }
    // A time-out replaces any error found above, while boxes are reported only when nothing else
    // went wrong.
    if (!ended)
        result.error = "the gang did not end in time";
    else if (result.error.empty() && !boxes.empty())
        result.error = "the window showed boxes: " + boxes.front();
    return result;
}

} // namespace Bench
