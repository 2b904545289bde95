#include "cli/clijob.h"

#include "cli/progressprinter.h"
#include "console/downloadimage.h"
#include "engine/disposalthread.h"
#include "engine/enginethread.h"
#include "engine/messages.h"
#include "engine/stages.h"
#include "options/optioncatalog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimerEvent>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

std::atomic<int> interruptCount{0};

extern "C" void onInterruptSignal(int)
{
    if (interruptCount.fetch_add(1) >= 1)
        ::_exit(ExitCancelled);
}

// A box of the worker, handed to the job's thread as a posted event.
const QEvent::Type BoxEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class BoxEvent : public QEvent
{
public:
    explicit BoxEvent(QString text) : QEvent(BoxEventType), text(std::move(text)) {}
    QString text;
};

} // namespace

// The worker's message boxes: the command line has no one to close a box,
// so the text is handed to the job's thread, which reports it and decides
// how the job goes on. The worker is never kept waiting.
class CliJob::BoxRelay : public MessageService
{
public:
    explicit BoxRelay(QObject* job) : m_job(job) {}

    void showMessage(const QString&, const QString& text, MessageIcon) override
    {
        QCoreApplication::postEvent(m_job, new BoxEvent(text));
    }
    void beep() override {}

private:
    QObject* m_job;
};

void InstallInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

CliJob::CliJob(const JobPlan& plan, const QString& workDir, ProgressPrinter& printer)
    : m_plan(plan), m_workDir(workDir), m_printer(printer), m_boxes(std::make_unique<BoxRelay>(this)),
      m_watchdog(plan.params.sectionSize)
{
}

CliJob::~CliJob()
{
    // The engine's thread ends before the relay and the shared fields go.
    m_engine.reset();
}

int CliJob::run()
{
    if (m_plan.mode == WorkMode::Download && !prepareDownload())
        return ExitUsage;

    m_engine = std::make_unique<EngineThread>(m_shared, *m_boxes, this);
    if (!startOnPort())
        return m_exitCode;

    m_interruptTimer.start(100, this);
    if (m_plan.bootWaitSeconds > 0)
        m_bootWaitTimer.start(m_plan.bootWaitSeconds * 1000, this);
    m_loop.exec();
    m_printer.finish();
    return m_exitCode;
}

bool CliJob::prepareDownload()
{
    const WholeImageTest whole = IsWholeFlashImage(m_plan.file);
    if (!whole.ok) {
        m_printer.message(whole.error);
        return false;
    }
    const DownloadFileCheck check =
        CheckDownloadFile(m_plan.file, whole.wholeImage, m_plan.section.start, m_plan.section.size);
    if (check.verdict != DownloadFileVerdict::Accepted) {
        m_printer.message(check.message);
        return false;
    }

    m_printer.setStatus(QStringLiteral("Preparing the image"));
    const PreparedImage image = PrepareDownloadImage(
        {m_plan.file, whole.wholeImage, m_workDir, m_plan.section.start, m_plan.section.size},
        m_shared.imageHeader());
    if (!image.ok()) {
        m_printer.message(image.error);
        return false;
    }
    const qint64 packedSize = QFileInfo(image.packedImagePath).size();
    if (packedSize >= qint64(CDisposalThread::LengthMessageLimit)) {
        m_printer.message(
            QString::fromLatin1(Stage::ImageTooLargeText).arg(image.packedImagePath).arg(packedSize));
        return false;
    }
    m_shared.setPackedImagePath(image.packedImagePath);
    m_shared.setImageHeader(image.header);
    m_shared.setImageState(ImageState::Ready);
    return true;
}

bool CliJob::startOnPort()
{
    m_shared.m_Params = m_plan.params;
    m_shared.m_nInitTimeMS = m_plan.initTimeMs;
    m_shared.resetPortOpen();
    m_engine->startJob(m_plan.params.xtalKHz, m_plan.portNumber);
    if (m_shared.waitForPortOpen() != PortOpenState::Opened) {
        m_printer.message(
            QStringLiteral("%1 %2").arg(QLatin1String(Stage::CannotOpenPortText), m_shared.portOpenError()));
        m_exitCode = ExitPortFailed;
        return false;
    }

    if (m_plan.mode == WorkMode::Dump) {
        if (!m_shared.m_fileDump.open(m_plan.file)) {
            m_printer.message(m_shared.m_fileDump.errorString());
            m_engine->stopJob();
            m_exitCode = ExitUsage;
            return false;
        }
        m_shared.m_bDumpCancelled = 0;
    }
    m_shared.m_bFirstStagePending = 1;
    m_printer.setStatus(
        QStringLiteral("Enter %1 Progress...").arg(QLatin1String(WorkModeTexts[std::size_t(m_plan.mode)])));
    return true;
}

bool CliJob::event(QEvent* event)
{
    if (event->type() == BoxEventType) {
        onBox(static_cast<BoxEvent*>(event)->text);
        return true;
    }
    if (!IsEngineMessage(event))
        return QObject::event(event);

    const auto* message = static_cast<EngineMessage*>(event);
    switch (message->message()) {
    case WM_DL_PROGRESS: onProgress(message->wParam(), message->lParam()); break;
    case WM_DL_TIMER_ON:
        m_estimate.start(static_cast<std::uint32_t>(message->wParam()));
        m_estimateTimer.start(BurstEstimate::TickMs, this);
        break;
    case WM_DL_TIMER_OFF:
        m_estimate.stop();
        m_estimateTimer.stop();
        break;
    case WM_DL_FINISHED: onFinished(); break;
    default: break;
    }
    return true;
}

void CliJob::onProgress(quintptr wParam, qintptr lParam)
{
    if (m_ended)
        return;
    switch (wParam) {
    case 0:
        m_lastStatus = QString::fromLocal8Bit(m_shared.statusText());
        m_lastStage = static_cast<char>(lParam);
        m_bootWaitTimer.stop();
        m_printer.setStatus(m_lastStatus);
        break;
    case 1: m_printer.setSub(int(lParam)); break;
    case 2: m_printer.setMain(int(lParam)); break;
    default: break;
    }
    m_watchdog.onProgressReport(int(wParam), lParam);
    if (m_watchdog.isRunning())
        m_watchdogTimer.start(1000, this);
    else
        m_watchdogTimer.stop();
}

void CliJob::onFinished()
{
    if (m_ended)
        return;
    const bool completed =
        m_lastStage == Stage::Completed.letter && m_lastStatus == QLatin1String(Stage::Completed.text);
    if (!completed)
        m_printer.message(QStringLiteral("Error: %1").arg(m_lastStatus));
    end(completed ? ExitSuccess : ExitJobFailed);
}

void CliJob::onBox(const QString& text)
{
    // A job end that failed has shown its text as the last status already.
    if (m_ended)
        return;
    m_printer.message(QStringLiteral("Error: %1").arg(text));
    cancel();
    end(ExitJobFailed);
}

void CliJob::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == m_interruptTimer.timerId()) {
        if (interruptCount.load() > 0)
            onInterrupt();
    } else if (id == m_estimateTimer.timerId()) {
        m_printer.setSub(m_estimate.tick());
        if (!m_estimate.isRunning())
            m_estimateTimer.stop();
    } else if (id == m_watchdogTimer.timerId()) {
        if (m_watchdog.tick()) {
            m_printer.message(TimeoutMessage(m_watchdog.stage()).trimmed());
            cancel();
            end(ExitTimedOut);
        }
    } else if (id == m_bootWaitTimer.timerId()) {
        // No report at all: the board's boot ROM never answered.
        m_printer.message(TimeoutMessage(0).trimmed());
        cancel();
        end(ExitTimedOut);
    }
}

void CliJob::onInterrupt()
{
    m_printer.message(QStringLiteral("Cancel"));
    cancel();
    if (m_plan.mode == WorkMode::Dump)
        m_printer.message(QStringLiteral("The bytes received so far are in %1.").arg(m_plan.file));
    end(ExitCancelled);
}

void CliJob::cancel()
{
    // As the window's Cancel button: the worker sees the dump cancelled when
    // it handles the stop, and the file is closed here in case the worker is
    // not receiving dump data.
    if (m_plan.mode == WorkMode::Dump)
        m_shared.m_bDumpCancelled = 1;
    m_shared.m_bFirstStagePending = 0;
    m_engine->stopJob();
    if (m_plan.mode == WorkMode::Dump)
        m_shared.m_fileDump.close();
}

void CliJob::end(int exitCode)
{
    m_ended = true;
    m_exitCode = exitCode;
    m_watchdogTimer.stop();
    m_estimateTimer.stop();
    m_bootWaitTimer.stop();
    m_interruptTimer.stop();
    m_loop.exit(exitCode);
}
