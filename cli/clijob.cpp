#include "cli/clijob.h"

#include "cli/jsonevents.h"
#include "cli/progressprinter.h"
#include "console/verify.h"
#include "engine/stages.h"
#include "options/optioncatalog.h"
#include "options/optionlists.h"
#include "platform/fileerror.h"
#include "platform/serialbyid.h"

#include <QJsonObject>
#include <QTimerEvent>

namespace {

QString stageText(char stage)
{
    return stage == 0 ? QString() : QString(QLatin1Char(stage));
}

QString modeText(WorkMode mode)
{
    return QString::fromLatin1(WorkModeTexts[std::size_t(mode)]);
}

} // namespace

CliJob::CliJob(const JobPlan& plan, int row, ProgressPrinter& printer, JsonEvents* events)
    : m_plan(plan), m_port(plan.ports[std::size_t(row)]), m_row(row), m_printer(printer), m_events(events),
      m_session(JobSession::BoxDelivery::WorkerGoesOn), m_recorder(m_session),
      m_watchdog(plan.params.sectionSize)
{
    m_recorder.setPath(plan.recordPath);
    // The read-back waits for the board's boot ROM as long as the job's
    // start does; 0 waits until Ctrl-C there too.
    m_session.setVerify(plan.verify, plan.bootWaitSeconds * 1000);
    connect(&m_session, &JobSession::portOpened, this, &CliJob::onPortOpened);
    connect(&m_session, &JobSession::statusChanged, this, &CliJob::onStatus);
    connect(&m_session, &JobSession::subProgressChanged, this, [this](int percent) {
        if (!m_ended) {
            m_printer.setSub(m_row, percent);
            emitEvent(QStringLiteral("sub"), {{QStringLiteral("percent"), percent}});
        }
        onProgressReport(1, percent);
    });
    connect(&m_session, &JobSession::mainProgressChanged, this, [this](int percent) {
        if (!m_ended) {
            m_printer.setMain(m_row, percent);
            emitEvent(QStringLiteral("main"), {{QStringLiteral("percent"), percent}});
        }
        onProgressReport(2, percent);
    });
    connect(&m_session, &JobSession::burstStarted, this, [this](quint32 bytes) {
        rearmSilenceLimit();
        m_estimate.start(bytes);
        m_estimateTimer.start(BurstEstimate::TickMs, this);
        emitEvent(QStringLiteral("burstStart"), {{QStringLiteral("bytes"), qint64(bytes)}});
    });
    connect(&m_session, &JobSession::burstStopped, this, [this] {
        m_estimate.stop();
        m_estimateTimer.stop();
        emitEvent(QStringLiteral("burstStop"));
    });
    connect(&m_session, &JobSession::verifyStarted, this, [this] {
        m_verifyStarted = true;
        emitEvent(QStringLiteral("verifyStart"));
    });
    connect(&m_session, &JobSession::verifyFinished, this, &CliJob::onVerifyFinished);
    connect(&m_session, &JobSession::finished, this, &CliJob::onFinished);
    connect(&m_session, &JobSession::boxRequested, this, &CliJob::onBox);
}

CliJob::~CliJob() = default;

void CliJob::startClock()
{
    m_clock.start();
    m_printer.startClock(m_row);
    writeStartEvent();
    JobRecordFacts facts;
    facts.portNumber = m_port.portNumber;
    facts.portName = m_port.label;
    facts.options = m_plan.optionPositions;
    facts.mode = m_plan.mode;
    facts.sectionName = m_plan.section.name;
    facts.sectionStart = m_plan.section.start;
    facts.sectionSize = m_plan.section.size;
    facts.file = m_port.file;
    m_recorder.begin(facts);
}

void CliJob::writeStartEvent()
{
    QJsonObject options;
    for (const TargetOptionList& list : TargetOptionLists)
        options.insert(QLatin1String(list.cliOption),
                       OptionEntryText(list.id, m_plan.optionPositions[list.id]));
    const QJsonObject section{{QStringLiteral("name"), m_plan.section.name},
                              {QStringLiteral("start"), qint64(m_plan.section.start)},
                              {QStringLiteral("size"), qint64(m_plan.section.size)}};
    emitEvent(QStringLiteral("start"), {{QStringLiteral("device"), m_port.device},
                                        {QStringLiteral("byId"), SerialById::nameOf(m_port.device)},
                                        {QStringLiteral("mode"), modeText(m_plan.mode).toLower()},
                                        {QStringLiteral("section"), section},
                                        {QStringLiteral("options"), options},
                                        {QStringLiteral("file"), m_port.file},
                                        {QStringLiteral("verify"), m_plan.verify}});
}

void CliJob::start()
{
    m_session.openPort(m_plan.params, m_plan.initTimeMs, m_port.portNumber);
}

void CliJob::onPortOpened(bool opened, const QString& reason)
{
    if (m_ended)
        return;
    if (!opened) {
        fail(QStringLiteral("%1 %2").arg(QLatin1String(Stage::CannotOpenPortText), reason), ExitPortFailed);
        return;
    }
    if (m_plan.mode == WorkMode::Dump) {
        QString error;
        if (!m_session.openDumpFile(m_port.file, &error)) {
            m_session.releasePort();
            fail(error, ExitJobFailed);
            return;
        }
    }
    m_session.armFirstStage(m_plan.mode);
    m_printer.setStatus(m_row, QStringLiteral("Enter %1 Progress...").arg(modeText(m_plan.mode)));
    if (m_plan.bootWaitSeconds > 0)
        m_bootWaitTimer.start(m_plan.bootWaitSeconds * 1000, this); // a day at most, so the milliseconds fit
}

void CliJob::fail(const QString& message, int exitCode)
{
    m_printer.message(m_row, message);
    end(exitCode, message);
}

void CliJob::onStatus(const QString& text, char stage)
{
    if (m_ended)
        return;
    m_lastStatus = text;
    m_lastStage = stage;
    m_bootWaitTimer.stop();
    m_printer.setStatus(m_row, m_lastStatus);
    emitEvent(QStringLiteral("status"),
              {{QStringLiteral("text"), text}, {QStringLiteral("stage"), stageText(stage)}});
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

// Any report starts the silence limit afresh while the watchdog is off. A
// read-back's wait for the board has its own bound (the boot wait).
void CliJob::rearmSilenceLimit()
{
    if (m_ended || m_watchdog.isRunning() || m_plan.silenceLimitSeconds <= 0 ||
        m_lastStage == Stage::ReadBackWaitLetter)
        m_silenceTimer.stop();
    else
        m_silenceTimer.start(m_plan.silenceLimitSeconds * 1000,
                             this); // a day at most, so the milliseconds fit
}

void CliJob::onFinished()
{
    if (m_ended)
        return;
    if (IsJobCompleted(m_lastStatus, m_lastStage)) {
        end(ExitSuccess, m_lastStatus);
        return;
    }
    // A read-back that failed says why in its own words; the last status is
    // only its short form.
    const QString reason = m_verifyFailure.isEmpty() ? m_lastStatus : m_verifyFailure;
    m_printer.message(m_row, QStringLiteral("Error: %1").arg(reason));
    end(m_verifyStarted ? ExitNotVerified : ExitJobFailed, reason);
}

void CliJob::onBox(const QString& caption, const QString& text, BoxService::Icon icon)
{
    emitEvent(QStringLiteral("box"),
              {{QStringLiteral("caption"), caption},
               {QStringLiteral("text"), text},
               {QStringLiteral("icon"),
                icon == BoxService::Icon::Warning ? QStringLiteral("warning") : QStringLiteral("other")}});
    // A job end that failed has shown its text as the last status already.
    if (m_ended)
        return;
    // Once the image is written, whatever stops the read-back leaves the
    // flash unproven rather than the job failed.
    m_printer.message(m_row, QStringLiteral("Error: %1").arg(text));
    cancel();
    end(m_verifyStarted ? ExitNotVerified : ExitJobFailed, text);
}

void CliJob::onVerifyFinished(bool matches, const QString& detail)
{
    m_outcome.verify = matches ? QStringLiteral("passed") : QStringLiteral("failed: ") + OneLine(detail);
    m_verifyFailure = matches ? QString() : detail;
    emitEvent(QStringLiteral("verifyEnd"),
              {{QStringLiteral("matches"), matches}, {QStringLiteral("detail"), detail}});
}

// The job ends while its port is open: the message, then the port closed.
void CliJob::failedOnLine(const QString& text, int exitCode)
{
    m_printer.message(m_row, text);
    cancel();
    end(exitCode, text);
}

void CliJob::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == m_estimateTimer.timerId()) {
        const int percent = m_estimate.tick();
        m_printer.setSub(m_row, percent);
        if (!m_estimate.isRunning())
            m_estimateTimer.stop();
    } else if (id == m_watchdogTimer.timerId()) {
        if (m_watchdog.tick())
            failedOnLine(TimeoutMessage(m_watchdog.stage()).trimmed(),
                         m_verifyStarted ? ExitNotVerified : ExitTimedOut);
    } else if (id == m_silenceTimer.timerId()) {
        failedOnLine(QStringLiteral("%1\nThe board has sent nothing for %2 s (--silence-limit).")
                         .arg(TimeoutMessage(m_watchdog.stage()).trimmed())
                         .arg(m_plan.silenceLimitSeconds),
                     m_verifyStarted ? ExitNotVerified : ExitTimedOut);
    } else if (id == m_bootWaitTimer.timerId()) {
        // No report at all: the board's boot ROM never answered.
        failedOnLine(TimeoutMessage(0).trimmed(), ExitTimedOut);
    }
}

void CliJob::cancelByOperator()
{
    if (m_ended)
        return;
    failedOnLine(QStringLiteral("Cancel"), ExitCancelled);
    if (m_plan.mode == WorkMode::Dump)
        m_printer.message(
            m_row,
            QStringLiteral("%1 is as it was before the dump.").arg(FileError::displayName(m_port.file)));
}

void CliJob::cancel()
{
    m_session.cancel(m_plan.mode);
}

void CliJob::end(int exitCode, const QString& text)
{
    m_ended = true;
    m_exitCode = exitCode;
    m_watchdogTimer.stop();
    m_estimateTimer.stop();
    m_bootWaitTimer.stop();
    m_silenceTimer.stop();

    m_outcome.exitCode = exitCode;
    m_outcome.text = OneLine(text);
    m_outcome.stage = m_lastStage;
    m_outcome.seconds = double(m_clock.elapsed()) / 1000.0;
    m_outcome.imageBytes = m_plan.section.size;
    if (m_plan.mode == WorkMode::Download) {
        QString error;
        m_outcome.imageBytes =
            std::max<std::int64_t>(0, PackedImageLength(m_session.shared().packedImagePath(), &error));
        const PreparedImage& image = m_session.preparedImage();
        if (image.ok() && image.taken.wholeImage)
            m_outcome.wholeImageRange = TakenRangeText(image.taken);
    }
    m_outcome.wireBytes = qint64(m_session.wireBytes().total());
    if (m_plan.verify && m_plan.mode == WorkMode::Download && m_outcome.verify.isEmpty())
        m_outcome.verify =
            m_verifyStarted ? QStringLiteral("failed: ") + m_outcome.text : QStringLiteral("not done");

    m_printer.endRow(m_row);
    writeRecord(text);
    emitEvent(QStringLiteral("end"), {{QStringLiteral("outcome"), OutcomeName(exitCode)},
                                      {QStringLiteral("exitCode"), exitCode},
                                      {QStringLiteral("text"), m_outcome.text},
                                      {QStringLiteral("stage"), stageText(m_lastStage)},
                                      {QStringLiteral("seconds"), m_outcome.seconds},
                                      {QStringLiteral("imageBytes"), m_outcome.imageBytes},
                                      {QStringLiteral("wireBytes"), m_outcome.wireBytes},
                                      {QStringLiteral("verify"),
                                       m_outcome.verify.isEmpty() ? QStringLiteral("off") : m_outcome.verify},
                                      {QStringLiteral("wholeImage"), m_outcome.wholeImageRange},
                                      {QStringLiteral("record"), recordState()}});
    Q_EMIT ended();
}

// One line per job in the record file; a record that cannot be written is
// told, and the job's own outcome stays as it was.
void CliJob::writeRecord(const QString& text)
{
    QString error;
    // Where the job ended on a status of the board's, the record takes it
    // with its stage; otherwise the text this front end ended it with.
    const QString status = text == m_lastStatus ? QString() : OneLine(text);
    if (m_recorder.end(m_exitCode, &error, status))
        return;
    m_outcome.recordError = error;
    m_printer.message(m_row, QStringLiteral("The job record was not written: %1").arg(error));
    emitEvent(QStringLiteral("recordError"),
              {{QStringLiteral("path"), m_plan.recordPath}, {QStringLiteral("error"), error}});
}

// The "record" of the end event: "off" without a record file, "written",
// or "failed: " and why.
QString CliJob::recordState() const
{
    if (m_plan.recordPath.isEmpty())
        return QStringLiteral("off");
    return m_outcome.recordError.isEmpty() ? QStringLiteral("written")
                                           : QStringLiteral("failed: ") + m_outcome.recordError;
}

void CliJob::emitEvent(const QString& name, const QJsonObject& fields)
{
    if (m_events)
        m_events->write(m_port.label, name, fields);
}
