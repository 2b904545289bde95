// A station port's labels and identities (station/stationport.h): the
// label it takes for each board before the board's boot ROM may answer, the
// values it reserves once the board has answered, the board's own image it
// hands the worker, and what the board's record says became of them.
#include "station/stationport.h"

#include "engine/protocol/stages.h"

namespace {

// The worker's statuses before it sends any byte of a download's image: it
// reports "Send data..." before the first one.
bool isBeforeImageStatus(const QString& text)
{
    for (const StageStatus& stage : {Stage::SendBootload, Stage::SendDramLength, Stage::SendDram,
                                     Stage::RunBootload, Stage::CheckHardware, Stage::SendDataLength}) {
        if (text == QLatin1String(stage.text))
            return true;
    }
    return text.isEmpty();
}

} // namespace

void StationPort::useLabels(BoardLabels* labels)
{
    m_labels = labels;
    if (labels)
        connect(labels, &BoardLabels::changed, this, &StationPort::onLabelsChanged);
}

bool StationPort::takeLabel()
{
    const std::optional<QString> label = m_labels->take(m_index);
    if (label)
        m_label = *label;
    return label.has_value();
}

void StationPort::waitForLabel()
{
    if (m_labels->hasEnded()) {
        labelsEnded();
        return;
    }
    setState(State::WaitingForLabel);
    Q_EMIT noticeShown(QStringLiteral("Scan the label of the next board"));
}

void StationPort::onLabelsChanged()
{
    if (m_state != State::WaitingForLabel)
        return;
    if (takeLabel())
        armForBoard();
    else if (m_labels->hasEnded())
        labelsEnded();
}

// No board is flashed without its label: a loop's port ends here, a single
// job ends without its board.
void StationPort::labelsEnded()
{
    if (m_inJob)
        endByPort(JobResultKind::Failed,
                  QStringLiteral("No label came for the board on %1: the labels' input has ended.")
                      .arg(m_port.label));
    else
        finishAfterJob();
}

void StationPort::useIdentities(IdentitySource* source, std::shared_ptr<const BoardImages> images,
                                const QString& imagePath)
{
    m_identities = source;
    m_boardImages = std::move(images);
    m_boardImagePath = imagePath;
}

// The board's boot ROM has answered: its values are reserved, in the
// background; the worker waits for the image meanwhile.
void StationPort::askForIdentity()
{
    m_identityAsked = true;
    const QString unitId = m_recorder.unitId();
    if (!m_identities || !m_boardImages || unitId.isEmpty()) {
        m_identityAnswered = true;
        endByPort(JobResultKind::Failed,
                  QStringLiteral("The board's identity comes from the line's database, and this station has "
                                 "none to record into; nothing was sent to the board."));
        return;
    }
    m_identities->reserve(
        {unitId, m_label, m_port.label}, this,
        [this, unitId](const IdentitySource::Answer& answer) { onIdentity(unitId, answer); });
}

void StationPort::onIdentity(const QString& unitId, const IdentitySource::Answer& answer)
{
    // The answer to a job that has ended meanwhile: what it reserved goes
    // back, as its record says too.
    if (!m_inJob || m_recorder.unitId() != unitId) {
        if (answer.identity)
            m_identities->giveBack(unitId);
        return;
    }
    m_identityAnswered = true;
    if (!answer.lowNotice.isEmpty()) {
        Q_EMIT message(answer.lowNotice);
        Q_EMIT identitiesLow(answer.lowNotice);
    }
    QString error = answer.error;
    if (answer.identity) {
        m_identity = answer.identity;
        if (m_boardImages->handOver(*m_identity, m_boardImagePath, m_session, &m_boardImageSha256, &error)) {
            m_imageHandedOver = true;
            return;
        }
    } else if (answer.exhausted) {
        Q_EMIT identitiesExhausted();
    }
    // Where an operator watches, the refusal is shown as the worker's
    // failures are; nothing was sent to the board.
    if (!unattended())
        Q_EMIT boxRequested(QString::fromLatin1(Stage::ErrorCaption), error, BoxService::Icon::Warning);
    endByPort(JobResultKind::Failed, error);
}

// What the board's record says of its label and identity. Its values are
// committed when the job passed, spoiled when its image may have reached
// the board, and given back otherwise; a reservation whose answer had not
// come is given back (and so is its answer when it comes).
BoardFacts StationPort::boardFacts(const JobResult& result, bool endedByPort) const
{
    BoardFacts board;
    board.label = m_label;
    if (!m_identityAsked || (m_identityAnswered && !m_identity))
        return board;
    const bool sent = m_identity && (result.passed() || imageMayHaveReachedBoard(endedByPort));
    board.identityOutcome = QLatin1String(result.passed() && m_identity ? IdentityOutcome::Committed
                                          : sent                        ? IdentityOutcome::Spoiled
                                                                        : IdentityOutcome::Returned);
    if (sent) {
        board.serial = m_identity->serial;
        board.mac = m_identity->mac ? MacText(*m_identity->mac) : QString();
        board.imageSha256 = m_boardImageSha256;
    }
    return board;
}

// Whether any byte of the board's own image may have reached it. Not before
// the worker had it; the worker reports "Send data..." before the first
// byte, so a job that the worker ended itself without that report sent
// none. Where the port ended the job (a cancel, a time-out), the worker may
// be further on than the reports that have come: its latest status, read
// once it has been asked to stop (it looks for that before every write of
// the image), tells.
bool StationPort::imageMayHaveReachedBoard(bool endedByPort) const
{
    if (!m_imageHandedOver)
        return false;
    if (m_imageStageSeen || m_verifyStarted)
        return true;
    return endedByPort && !isBeforeImageStatus(m_session.shared().statusText());
}
