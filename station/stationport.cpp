#include "station/stationport.h"

#include "engine/protocol/stages.h"
#include "image/readbackcheck.h"
#include "options/optioncatalog.h"
#include "platform/fileerror.h"

#include <QTimerEvent>

#include <algorithm>

namespace {

// How often a port that is gone is tried again.
constexpr int ReopenMs = 1000;

QString modeText(WorkMode mode)
{
    return QString::fromLatin1(WorkModeTexts[std::size_t(mode)]);
}

bool isImageStage(char stage)
{
    return stage == Stage::SendData.letter || stage == Stage::EraseFlash.letter ||
           stage == Stage::WriteFlash.letter;
}

} // namespace

StationPort::StationPort(const JobPlan& plan, int index, JobSession* session, QObject* parent)
    : QObject(parent), m_plan(plan), m_port(plan.ports[std::size_t(index)]), m_index(index),
      m_ownSession(session ? nullptr : std::make_unique<JobSession>(JobSession::BoxDelivery::WorkerGoesOn)),
      m_session(session ? *session : *m_ownSession), m_recorder(m_session),
      m_watchdog(plan.params.sectionSize)
{
    m_session.setVerify(plan.verify, plan.readBackWaitSeconds * 1000);
    m_recorder.setRefusal(plan.recordRefusal);
    connectSession();
}

StationPort::~StationPort() = default;

void StationPort::connectSession()
{
    connect(&m_session, &JobSession::portOpened, this, &StationPort::onPortOpened);
    connect(&m_session, &JobSession::statusChanged, this, &StationPort::onStatus);
    connect(&m_session, &JobSession::subProgressChanged, this, [this](int percent) {
        if (m_inJob)
            Q_EMIT subProgressChanged(percent);
        onProgressReport(1, percent);
    });
    connect(&m_session, &JobSession::mainProgressChanged, this, [this](int percent) {
        if (m_inJob)
            Q_EMIT mainProgressChanged(percent);
        onProgressReport(2, percent);
    });
    connect(&m_session, &JobSession::burstStarted, this, [this](quint32 bytes) {
        rearmSilenceLimit();
        m_estimate.start(bytes);
        Q_EMIT burstStarted(bytes);
    });
    connect(&m_session, &JobSession::burstStopped, this, [this] {
        m_estimate.stop();
        Q_EMIT burstStopped();
    });
    connect(&m_session, &JobSession::verifyStarted, this, [this] {
        m_verifyStarted = true;
        Q_EMIT verifyStarted();
    });
    connect(&m_session, &JobSession::verifyFinished, this, &StationPort::onVerifyFinished);
    connect(&m_session, &JobSession::ended, this, &StationPort::onSessionEnded);
    connect(&m_session, &JobSession::boxRequested, this, &StationPort::onBox);
    connect(&m_session, &JobSession::beepRequested, this, &StationPort::beepRequested);
}

double StationPort::meanSeconds() const
{
    const int boards = m_passed + m_failed;
    return boards > 0 ? m_boardSeconds / boards : 0.0;
}

void StationPort::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void StationPort::startJob()
{
    m_inJob = true;
    m_boardAnswered = false;
    m_verifyStarted = false;
    m_endedByPort = false;
    m_lastStage = 0;
    m_outcome = JobOutcome();
    m_identityAsked = false;
    m_identityAnswered = false;
    m_identity.reset();
    m_boardImageSha256.clear();
    m_imageHandedOver = false;
    m_imageStageSeen = false;
    m_watchdog = StageWatchdog(m_plan.params.sectionSize);
    m_clock.start();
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
    // A loop's board sends the image the station prepared before it came.
    if (m_plan.loop)
        m_recorder.usePreparedImage();
    Q_EMIT jobStarted();
}

void StationPort::showPreparing()
{
    setState(State::Preparing);
    Q_EMIT noticeShown(QStringLiteral("Preparing the image"));
}

void StationPort::begin()
{
    m_reopenTimer.stop();
    if (m_state == State::Ended)
        return;
    // The worker answers with portOpened (onPortOpened); nothing here waits
    // for it, so a gang's ports open side by side and Cancel is heard
    // meanwhile.
    m_session.openPort(m_plan.params, m_plan.initTimeMs, m_port.portNumber);
}

// The worker's answer to begin(): the port is open (then a dump's file, and
// the board's boot ROM may answer), or the job ends with why it did not; in
// a loop the port is gone instead, and tried again until it opens.
void StationPort::onPortOpened(bool opened, const QString& reason)
{
    if (m_state == State::Ended)
        return;
    if (!opened) {
        portNotOpened(reason);
        return;
    }
    if (m_plan.mode == WorkMode::Dump) {
        QString error;
        if (!m_session.openDumpFile(m_port.file, &error)) {
            // Where an operator watches, the failure is shown as the
            // worker's failures are.
            if (!unattended())
                Q_EMIT boxRequested(QString::fromLatin1(Stage::ErrorCaption), error,
                                    BoxService::Icon::Warning);
            endByPort(JobResultKind::Failed, error);
            return;
        }
    }
    if (m_labels && m_label.isEmpty() && !takeLabel()) {
        waitForLabel();
        return;
    }
    armForBoard();
}

// The board's boot ROM may answer from now on. A board with an identity
// waits for its own image, which is made once its values are reserved.
void StationPort::armForBoard()
{
    if (m_plan.givesIdentities())
        m_session.shared().setImageState(ImageState::Preparing);
    m_session.armFirstStage(m_plan.mode);
    setState(State::WaitingForBoard);
    Q_EMIT noticeShown(QStringLiteral("Enter %1 Progress...").arg(modeText(m_plan.mode)));
    // A loop waits for each next board as long as it takes.
    if (unattended() && !m_plan.loop && m_plan.bootWaitSeconds > 0)
        m_bootWaitTimer.start(m_plan.bootWaitSeconds * 1000, this); // a day at most, so the milliseconds fit
}

void StationPort::portNotOpened(const QString& reason)
{
    const QString text = QStringLiteral("%1 %2").arg(QLatin1String(Stage::CannotOpenPortText), reason);
    if (!m_plan.loop) {
        endByPort(JobResultKind::PortFailed, text);
        return;
    }
    if (m_state != State::Gone) {
        // Said once; the port is tried again quietly until it is back.
        Q_EMIT message(text + QStringLiteral(" Waiting for the port to come back."));
        Q_EMIT noticeShown(text);
        setState(State::Gone);
    }
    m_reopenTimer.start(ReopenMs, this);
}

void StationPort::failBeforeBoard(const QString& text)
{
    Q_EMIT message(text);
    if (!m_inJob) {
        setState(State::Ended);
        return;
    }
    Q_EMIT statusChanged(text, Stage::HostErrorLetter);
    Q_EMIT boxRequested(QString::fromLatin1(Stage::ErrorCaption), text, BoxService::Icon::Warning);
    Q_EMIT beepRequested();
    m_endedByPort = true;
    m_session.endJob(JobResult::of(JobResultKind::Failed, OneLine(text), Stage::HostErrorLetter));
}

void StationPort::onStatus(const QString& text, char stage)
{
    if (!m_inJob) {
        // A host error before any board answered is the port's (its device
        // has gone), not a board's; the job's end says what follows.
        if (!m_plan.loop || stage == Stage::HostErrorLetter) {
            if (stage == Stage::HostErrorLetter)
                Q_EMIT noticeShown(text);
            return;
        }
        // The next board's boot ROM has answered: its job starts.
        startJob();
    }
    if (stage != Stage::HostErrorLetter && !std::exchange(m_boardAnswered, true) && unattended() &&
        m_plan.jobLimitSeconds > 0)
        m_jobLimitTimer.start(m_plan.jobLimitSeconds * 1000,
                              this); // at most 24 days, so the milliseconds fit
    if (isImageStage(stage))
        m_imageStageSeen = true;
    m_lastStage = stage;
    m_bootWaitTimer.stop();
    setState(State::Running);
    Q_EMIT statusChanged(text, stage);
    onProgressReport(0, static_cast<unsigned char>(stage));
    if (m_plan.givesIdentities() && !m_identityAsked && stage != Stage::HostErrorLetter)
        askForIdentity();
}

// Every report of the worker re-arms the watchdog in a watched stage and
// stops it in the others. A port that its operator watches leaves that to
// the window.
void StationPort::onProgressReport(int kind, int value)
{
    if (!m_inJob || !unattended())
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
void StationPort::rearmSilenceLimit()
{
    if (!m_inJob || !unattended() || m_watchdog.isRunning() || m_plan.silenceLimitSeconds <= 0 ||
        m_lastStage == Stage::ReadBackWaitLetter)
        m_silenceTimer.stop();
    else
        m_silenceTimer.start(m_plan.silenceLimitSeconds * 1000,
                             this); // a day at most, so the milliseconds fit
}

// The session has ended the job: the board's or the host's doing (the
// worker's end, a read-back's verdict), or the port's own (endByPort).
void StationPort::onSessionEnded(const JobResult& result)
{
    if (!m_inJob) {
        // The port went while the loop waited for a board: it is opened
        // again, and is gone until that works.
        if (m_plan.loop && m_state == State::WaitingForBoard && !m_finishing)
            m_reopenTimer.start(0, this);
        return;
    }
    const bool endedByPort = std::exchange(m_endedByPort, false);
    if (!endedByPort && !result.passed())
        Q_EMIT message(QStringLiteral("Error: %1").arg(result.text));
    finishJob(result, endedByPort);
}

void StationPort::onBox(const QString& caption, const QString& text, BoxService::Icon icon)
{
    // A port that is gone is tried again every second, each time with the
    // worker's box; it was told once.
    if (m_state == State::Gone)
        return;
    Q_EMIT boxRequested(caption, text, icon);
}

void StationPort::onVerifyFinished(bool matches, const QString& detail)
{
    m_outcome.verify = matches ? QStringLiteral("passed") : QStringLiteral("failed: ") + OneLine(detail);
    Q_EMIT verifyFinished(matches, detail);
}

void StationPort::endByPort(JobResultKind kind, const QString& text)
{
    Q_EMIT message(text);
    if (!m_inJob) {
        m_session.stop();
        setState(State::Ended);
        return;
    }
    m_endedByPort = true;
    m_session.endJob(JobResult::of(kind, OneLine(text)));
}

void StationPort::timedOut(const QString& text)
{
    // Once the image is written, whatever stops the read-back leaves the
    // flash unproven rather than the job failed.
    endByPort(m_verifyStarted ? JobResultKind::NotVerified : JobResultKind::TimedOut, text);
}

void StationPort::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == m_watchdogTimer.timerId()) {
        if (m_watchdog.tick())
            timedOut(TimeoutMessage(m_watchdog.stage()).trimmed());
    } else if (id == m_silenceTimer.timerId()) {
        timedOut(QStringLiteral("%1\nThe board has sent nothing for %2 s (--silence-limit).")
                     .arg(TimeoutMessage(m_watchdog.stage()).trimmed())
                     .arg(m_plan.silenceLimitSeconds));
    } else if (id == m_jobLimitTimer.timerId()) {
        timedOut(QStringLiteral("%1\nThe board's job has taken %2 s, the longest a job on this section may "
                                "take (--job-limit).")
                     .arg(TimeoutMessage(m_watchdog.stage()).trimmed())
                     .arg(m_plan.jobLimitSeconds));
    } else if (id == m_bootWaitTimer.timerId()) {
        // No report at all: the board's boot ROM never answered.
        endByPort(JobResultKind::TimedOut, TimeoutMessage(0).trimmed());
    } else if (id == m_reopenTimer.timerId()) {
        begin();
    }
}

void StationPort::cancelByOperator()
{
    m_finishing = true;
    m_reopenTimer.stop();
    if (!m_inJob) {
        finishAfterJob();
        return;
    }
    endByPort(JobResultKind::Cancelled, QStringLiteral("Cancel"));
    if (m_plan.mode == WorkMode::Dump)
        Q_EMIT message(
            QStringLiteral("%1 is as it was before the dump.").arg(FileError::displayName(m_port.file)));
}

void StationPort::finishAfterJob()
{
    m_finishing = true;
    if (m_inJob)
        return;
    m_reopenTimer.stop();
    // A port that waits for a board (or its label), or for the worker's
    // answer to its open, is closed (or never opened).
    if (m_state == State::WaitingForBoard || m_state == State::WaitingForLabel || m_session.isOpeningPort())
        m_session.stop();
    stopTimers();
    setState(State::Ended);
}

void StationPort::tickEstimate()
{
    if (m_inJob && m_estimate.isRunning())
        Q_EMIT estimatedSubProgress(m_estimate.tick());
}

void StationPort::stopTimers()
{
    m_watchdogTimer.stop();
    m_estimate.stop();
    m_bootWaitTimer.stop();
    m_silenceTimer.stop();
    m_jobLimitTimer.stop();
}

void StationPort::finishJob(const JobResult& result, bool endedByPort)
{
    m_inJob = false;
    stopTimers();

    m_outcome.result = result;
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
            m_verifyStarted ? QStringLiteral("failed: ") + OneLine(result.text) : QStringLiteral("not done");
    m_results.push_back(result.kind);
    if (m_boardAnswered) {
        ++(result.passed() ? m_passed : m_failed);
        m_boardSeconds += m_outcome.seconds;
    }

    m_outcome.board = boardFacts(result, endedByPort);
    m_recorder.noteBoard(m_outcome.board);
    writeRecord(result);
    // The board has gone: its label may come again (for rework), and the
    // next board waits for its own image.
    if (m_labels && !m_label.isEmpty())
        m_labels->release(m_label);
    m_label.clear();
    if (m_plan.givesIdentities())
        m_session.shared().setImageState(ImageState::NotPrepared);
    Q_EMIT jobEnded(m_outcome);
    afterJob();
}

// Without the loop the port's work is done; in a loop the port opens again
// for the next board, once this board's end has been handled everywhere.
void StationPort::afterJob()
{
    if (!m_plan.loop || m_finishing) {
        setState(State::Ended);
        return;
    }
    m_reopenTimer.start(0, this);
}

// One record per job; a record that cannot be kept is told, and the job's
// own outcome stays as it was.
void StationPort::writeRecord(const JobResult& result)
{
    QString error;
    const bool stored = m_recorder.end(result, &error);
    m_outcome.unitId = m_recorder.unitId();
    if (stored)
        return;
    m_outcome.recordError = error;
    Q_EMIT message(QStringLiteral("The job record was not written: %1").arg(error));
    Q_EMIT recordFailed(m_plan.recordPath, error);
}
