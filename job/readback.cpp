#include "job/readback.h"

#include "engine/protocol/stages.h"
#include "image/readbackcheck.h"
#include "job/jobsession.h"

#include <QFile>
#include <QTimerEvent>

ReadBack::ReadBack(JobSession& session) : m_session(session)
{
}

void ReadBack::setEnabled(bool enabled, int bootWaitMs)
{
    m_enabled = enabled;
    m_bootWaitMs = bootWaitMs;
}

void ReadBack::plan(WorkMode mode)
{
    m_stage = mode == WorkMode::Download && m_enabled ? Stage::Planned : Stage::Off;
}

std::optional<QString> ReadBack::shownStatus(const QString& text)
{
    // The text is the worker's latest, read on delivery, so an earlier
    // report may already carry the completion text; only the job's end says
    // that the download has completed.
    const bool completionText = text == QLatin1String(::Stage::Completed.text);
    switch (m_stage) {
    case Stage::Off: return text;
    // The download's own "Mission completed" waits for the comparison.
    case Stage::Planned: return completionText ? std::nullopt : std::optional<QString>(text);
    case Stage::WaitingForBoard:
        m_bootTimer.stop();
        m_stage = Stage::Reading;
        [[fallthrough]];
    case Stage::Reading:
        if (completionText)
            return std::nullopt;
        m_lastStatus = text;
        return QStringLiteral("Verify: ") + text;
    }
    return text;
}

bool ReadBack::takesOver(JobEnd jobEnd)
{
    switch (m_stage) {
    case Stage::Off: return false;
    case Stage::Planned:
        if (jobEnd != JobEnd::Completed) {
            // A download that failed ends as it is.
            m_stage = Stage::Off;
            return false;
        }
        start();
        return true;
    case Stage::WaitingForBoard:
    case Stage::Reading:
        if (jobEnd == JobEnd::Completed)
            compare();
        else
            // The worker has told its failure in its own box already.
            end(false,
                QStringLiteral("The read-back failed (%1); the image was written but not verified.")
                    .arg(m_lastStatus),
                QString(), Box::WorkerToldIt);
        return true;
    }
    return false;
}

QString ReadBack::readBackPath() const
{
    return m_session.shared().packedImagePath() + QStringLiteral(".readback");
}

// The download has completed: its bytes are read back, from the section's
// start for the image's length, as a dump of the same board.
void ReadBack::start()
{
    QString error;
    const std::int64_t length = PackedImageLength(m_session.shared().packedImagePath(), &error);
    if (length < 0) {
        end(false, error);
        return;
    }
    if (length == 0) {
        // An image without a byte wrote nothing that a read-back could prove.
        end(false, QStringLiteral("The image holds no byte, so nothing was written to verify."));
        return;
    }
    TargetParams params = m_session.m_jobParams;
    params.workMode = std::uint8_t(WorkMode::Dump);
    params.sectionSize = std::uint32_t(length);
    m_session.m_downloadWireBytes = m_session.wireBytes();
    m_stage = Stage::WaitingForBoard;
    m_lastStatus.clear();
    Q_EMIT m_session.verifyStarted();
    m_session.openPort(params, m_session.m_jobInitTimeMs, m_session.m_jobPort);
}

// The read-back's port is open, or not: it goes on as a dump of the image's
// bytes, or ends.
bool ReadBack::onPortAnswer(bool opened)
{
    if (m_stage != Stage::WaitingForBoard)
        return false;
    if (!opened) {
        end(false, m_session.shared().portOpenError());
        return true;
    }
    QString error;
    if (!m_session.openDumpFile(readBackPath(), &error)) {
        m_session.stop();
        end(false, error);
        return true;
    }
    m_session.armFirstStage(WorkMode::Dump);
    Q_EMIT m_session.statusChanged(QString::fromLatin1(::Stage::ReadBackWaitText),
                                   ::Stage::ReadBackWaitLetter);
    if (m_bootWaitMs > 0)
        m_bootTimer.start(m_bootWaitMs, this);
    return true;
}

void ReadBack::compare()
{
    const ReadBackComparison comparison = CompareReadBack(m_session.shared().packedImagePath(),
                                                          readBackPath(), m_session.m_jobParams.sectionStart);
    QFile::remove(readBackPath());
    if (!comparison.compared)
        end(false, comparison.error);
    else if (comparison.matches())
        end(true, QString());
    else
        end(false, ReadBackMismatchText(comparison), ReadBackMismatchStatus(comparison));
}

void ReadBack::stop()
{
    m_stage = Stage::Off;
    m_bootTimer.stop();
}

// The job's end after its read-back: "Mission completed" when the flash
// matches, else a short status (stage 'E') and the reason in an error box.
void ReadBack::end(bool matches, const QString& detail, const QString& status, Box box)
{
    stop();
    QFile::remove(readBackPath());
    Q_EMIT m_session.verifyFinished(matches, detail);
    if (matches) {
        const QString completed = QLatin1String(::Stage::Completed.text);
        Q_EMIT m_session.statusChanged(completed, ::Stage::Completed.letter);
        Q_EMIT m_session.beepRequested();
        m_session.finishJob(JobResult::completed(completed, ::Stage::Completed.letter));
        return;
    }
    Q_EMIT m_session.statusChanged(status.isEmpty() ? QString::fromLatin1(::Stage::ReadBackFailedStatus)
                                                    : status,
                                   ::Stage::HostErrorLetter);
    if (box == Box::Show)
        Q_EMIT m_session.boxRequested(QString::fromLatin1(::Stage::ErrorCaption), detail,
                                      BoxService::Icon::Warning);
    Q_EMIT m_session.beepRequested();
    m_session.finishJob(JobResult::of(JobResultKind::NotVerified, detail));
}

void ReadBack::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_bootTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // The board did not come back: the read-back is given up.
    m_session.stop();
    end(false, QString::fromLatin1(::Stage::ReadBackNoBoardText).arg(m_bootWaitMs / 1000),
        QString::fromLatin1(::Stage::ReadBackNoBoardStatus));
}
