#include "cli/clijob.h"

#include "cli/progressprinter.h"
#include "console/downloadimage.h"
#include "engine/stages.h"
#include "options/optioncatalog.h"

#include <QCoreApplication>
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

} // namespace

void InstallInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

CliJob::CliJob(const JobPlan& plan, const QString& workDir, ProgressPrinter& printer)
    : m_plan(plan), m_workDir(workDir), m_printer(printer), m_session(JobSession::BoxDelivery::WorkerGoesOn),
      m_watchdog(plan.params.sectionSize)
{
    connect(&m_session, &JobSession::statusChanged, this, &CliJob::onStatus);
    connect(&m_session, &JobSession::subProgressChanged, this, [this](int percent) {
        if (!m_ended)
            m_printer.setSub(percent);
        onProgressReport(1, percent);
    });
    connect(&m_session, &JobSession::mainProgressChanged, this, [this](int percent) {
        if (!m_ended)
            m_printer.setMain(percent);
        onProgressReport(2, percent);
    });
    connect(&m_session, &JobSession::burstStarted, this, [this](quint32 bytes) {
        rearmSilenceLimit();
        m_estimate.start(bytes);
        m_estimateTimer.start(BurstEstimate::TickMs, this);
    });
    connect(&m_session, &JobSession::burstStopped, this, [this] {
        m_estimate.stop();
        m_estimateTimer.stop();
    });
    connect(&m_session, &JobSession::finished, this, &CliJob::onFinished);
    connect(&m_session, &JobSession::boxRequested, this,
            [this](const QString&, const QString& text, BoxService::Icon) { onBox(text); });
}

CliJob::~CliJob() = default;

int CliJob::run()
{
    if (m_plan.mode == WorkMode::Download && !prepareDownload())
        return m_exitCode;

    if (!startOnPort())
        return m_exitCode;

    m_interruptTimer.start(100, this);
    if (m_plan.bootWaitSeconds > 0)
        m_bootWaitTimer.start(m_plan.bootWaitSeconds * 1000, this); // a day at most, so the milliseconds fit
    m_loop.exec();
    m_printer.finish();
    return m_exitCode;
}

bool CliJob::prepareDownload()
{
    const DownloadFileCheck check = CheckDownloadFile(m_plan.file, m_plan.section.start, m_plan.section.size);
    if (check.verdict != DownloadFileVerdict::Accepted) {
        m_printer.message(check.message);
        m_exitCode = ExitUsage;
        return false;
    }

    // From here on the job has started: a failure is the host's (a full
    // disk, a file that changed), not a wrong option.
    m_printer.setStatus(QStringLiteral("Preparing the image"));
    QString error;
    if (!m_session.prepareImage({m_plan.file, check.wholeImage, m_workDir, m_plan.section.start,
                                 m_plan.section.size, check.length, m_plan.compression},
                                &error)) {
        m_printer.message(error);
        m_exitCode = ExitJobFailed;
        return false;
    }
    return true;
}

bool CliJob::startOnPort()
{
    QString reason;
    if (!m_session.openPort(m_plan.params, m_plan.initTimeMs, m_plan.portNumber, &reason)) {
        m_printer.message(QStringLiteral("%1 %2").arg(QLatin1String(Stage::CannotOpenPortText), reason));
        m_exitCode = ExitPortFailed;
        return false;
    }

    if (m_plan.mode == WorkMode::Dump) {
        QString error;
        if (!m_session.openDumpFile(m_plan.file, &error)) {
            m_printer.message(error);
            m_session.releasePort();
            m_exitCode = ExitJobFailed;
            return false;
        }
    }
    m_session.armFirstStage(m_plan.mode);
    m_printer.setStatus(
        QStringLiteral("Enter %1 Progress...").arg(QLatin1String(WorkModeTexts[std::size_t(m_plan.mode)])));
    return true;
}

void CliJob::onStatus(const QString& text, char stage)
{
    if (m_ended)
        return;
    m_lastStatus = text;
    m_lastStage = stage;
    m_bootWaitTimer.stop();
    m_printer.setStatus(m_lastStatus);
    onProgressReport(0, static_cast<unsigned char>(stage));
}

// Every report of the worker re-arms the watchdog in a watched stage and
// stops it in the others.
void CliJob::onProgressReport(int kind, int value)
{
    if (m_ended)
        return;
    m_watchdog.onProgressReport(kind, value);
    if (m_watchdog.isRunning())
        m_watchdogTimer.start(1000, this);
    else
        m_watchdogTimer.stop();
    rearmSilenceLimit();
}

// Any report starts the silence limit afresh while the watchdog is off.
void CliJob::rearmSilenceLimit()
{
    if (m_ended || m_watchdog.isRunning() || m_plan.silenceLimitSeconds <= 0)
        m_silenceTimer.stop();
    else
        m_silenceTimer.start(m_plan.silenceLimitSeconds * 1000,
                             this); // a day at most, so the milliseconds fit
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
    } else if (id == m_silenceTimer.timerId()) {
        m_printer.message(QStringLiteral("%1\nThe board has sent nothing for %2 s (--silence-limit).")
                              .arg(TimeoutMessage(m_watchdog.stage()).trimmed())
                              .arg(m_plan.silenceLimitSeconds));
        cancel();
        end(ExitTimedOut);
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
    m_session.cancel(m_plan.mode);
}

void CliJob::end(int exitCode)
{
    m_ended = true;
    m_exitCode = exitCode;
    m_watchdogTimer.stop();
    m_estimateTimer.stop();
    m_bootWaitTimer.stop();
    m_silenceTimer.stop();
    m_interruptTimer.stop();
    m_loop.exit(exitCode);
}
