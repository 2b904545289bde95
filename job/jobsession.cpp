#include "job/jobsession.h"

#include "base/threadhandover.h"
#include "engine/disposalthread.h"
#include "engine/enginethread.h"
#include "engine/messages.h"
#include "engine/protocol/stages.h"
#include "image/readback.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace {

// Events of the session to itself: boxes of the worker are waiting, the
// worker asks for the beep, a background preparation has ended.
const QEvent::Type DeliverBoxesEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type BeepEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type ImagePreparedEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class ImagePreparedEvent : public QEvent
{
public:
    explicit ImagePreparedEvent(PreparedImage image) : QEvent(ImagePreparedEventType), image(std::move(image))
    {
    }
    ~ImagePreparedEvent() override { TakeOverFromThread(this); }
    PreparedImage image;
};

} // namespace

// The worker's boxes. showBox runs on the worker's thread: it queues the
// box, wakes the session's thread and, when the worker must wait, sleeps
// until the session has delivered the box or is going away. A session that
// is being destroyed answers every box at once, so the worker's thread can
// always end.
class JobSession::Boxes : public BoxService
{
public:
    Boxes(JobSession* session, bool workerWaits) : m_session(session), m_workerWaits(workerWaits) {}

    Answer showBox(QWidget*, const QString& caption, const QString& text, Icon icon, Buttons,
                   Answer defaultAnswer) override
    {
        std::unique_lock lock(m_mutex);
        // The worker's boxes offer OK only; the answer means nothing to it.
        if (m_closed)
            return defaultAnswer;
        const quint64 ticket = ++m_queued;
        m_pending.push_back({ticket, caption, text, icon});
        PostEvent(m_session, new QEvent(DeliverBoxesEvent));
        if (m_workerWaits)
            m_answered.wait(lock, [&] { return m_closed || m_delivered >= ticket; });
        return defaultAnswer;
    }

    void beep() override { PostEvent(m_session, new QEvent(BeepEvent)); }

    struct Box
    {
        quint64 ticket;
        QString caption;
        QString text;
        Icon icon;
    };

    // The session's thread: the oldest box not yet delivered.
    std::optional<Box> takeNext()
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.empty())
            return std::nullopt;
        Box box = m_pending.front();
        m_pending.pop_front();
        return box;
    }

    void markDelivered(quint64 ticket)
    {
        {
            std::lock_guard lock(m_mutex);
            m_delivered = std::max(m_delivered, ticket);
        }
        m_answered.notify_all();
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_answered.notify_all();
    }

private:
    JobSession* m_session;
    bool m_workerWaits;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::deque<Box> m_pending;
    quint64 m_queued = 0;
    quint64 m_delivered = 0;
    bool m_closed = false;
};

JobSession::JobSession(BoxDelivery delivery, QObject* parent)
    : QObject(parent), m_delivery(delivery),
      m_boxes(std::make_unique<Boxes>(this, delivery == BoxDelivery::WorkerWaitsForClose))
{
}

JobSession::~JobSession()
{
    m_boxes->close();
    waitForPreparation();
    m_engine.reset();
}

void JobSession::startEngine()
{
    if (!m_engine)
        m_engine = std::make_unique<EngineThread>(m_shared, *m_boxes, this);
}

bool JobSession::isEngineRunning() const
{
    return m_engine != nullptr;
}

void JobSession::openPort(const TargetParams& params, int initTimeMs, unsigned portNumber)
{
    startEngine();
    if (!isVerifying()) {
        m_downloadWireBytes = {};
        m_jobParams = params;
        m_jobInitTimeMs = initTimeMs;
        m_jobPort = portNumber;
    }
    // The worker takes its own copy of the record when it handles the start,
    // so the record may be written while it still gives up the job before.
    m_shared.m_Params = params;
    m_shared.m_nInitTimeMS = initTimeMs;
    m_shared.resetPortOpen();
    // Reports still to come until the answer belong to the job before; the
    // new job's reports all come behind the answer.
    m_reportsSuspended = true;
    m_portRequested = true;
    ++m_startsInFlight;
    m_jobInHand = false;
    m_engine->startJob(params.xtalKHz, portNumber);
}

void JobSession::onPortAnswer(bool opened)
{
    // The answer to a start that a later one has replaced, or one given up
    // meanwhile (a cancel, a released port): the start or stop behind it
    // takes care of the port.
    if (--m_startsInFlight > 0 || !m_portRequested)
        return;
    m_portRequested = false;
    m_reportsSuspended = false;
    if (m_verify == VerifyStage::WaitingForBoard) {
        continueReadBack(opened);
        return;
    }
    Q_EMIT portOpened(opened, opened ? QString() : m_shared.portOpenError());
}

bool JobSession::openDumpFile(const QString& path, QString* error)
{
    if (m_shared.m_fileDump.open(path))
        return true;
    if (error)
        *error = m_shared.m_fileDump.errorString();
    return false;
}

bool JobSession::prepareImage(const DownloadImageRequest& request, QString* error)
{
    waitForPreparation();
    m_shared.setImageState(ImageState::Preparing);
    PreparedImage image = PrepareDownloadImage(request, m_shared.imageHeader());
    image.error = finishPreparation(image);
    takePreparedImage(image);
    if (error)
        *error = image.error;
    return image.ok();
}

bool JobSession::usePreparedImage(const PreparedImage& image, QString* error)
{
    waitForPreparation();
    PreparedImage used = image;
    used.error = finishPreparation(image);
    takePreparedImage(used);
    if (error)
        *error = used.error;
    return used.ok();
}

// The session's thread: the image that the worker sends from now on.
void JobSession::takePreparedImage(const PreparedImage& image)
{
    m_preparedImage = image;
    if (image.ok())
        Q_EMIT imageReady();
}

void JobSession::prepareImageInBackground(const DownloadImageRequest& request)
{
    waitForPreparation();
    m_shared.setImageState(ImageState::Preparing);
    m_preparing = true;
    const ImageHeader previousHeader = m_shared.imageHeader();
    m_preparation = std::thread([this, request, previousHeader] {
        PreparedImage image = PrepareDownloadImage(request, previousHeader);
        image.error = finishPreparation(image);
        m_preparing = false;
        PostEvent(this, new ImagePreparedEvent(std::move(image)));
    });
}

bool JobSession::isPreparingImage() const
{
    return m_preparing;
}

// Hands a prepared image to the worker, or marks it failed; returns the
// error, empty on success. Runs on the preparing thread.
QString JobSession::finishPreparation(const PreparedImage& image)
{
    QString error = image.error;
    if (error.isEmpty()) {
        const qint64 packedSize = QFileInfo(image.packedImagePath).size();
        if (packedSize >= qint64(CDisposalThread::LengthMessageLimit))
            error = QString::fromLatin1(Stage::ImageTooLargeText).arg(image.packedImagePath).arg(packedSize);
    }
    // The path and the header are in place before the state releases the
    // worker.
    m_shared.setPackedImagePath(image.packedImagePath);
    if (error.isEmpty())
        m_shared.setImageHeader(image.header);
    m_shared.setImageState(error.isEmpty() ? ImageState::Ready : ImageState::Failed, error);
    return error;
}

void JobSession::waitForPreparation()
{
    if (m_preparation.joinable())
        m_preparation.join();
}

void JobSession::armFirstStage(WorkMode mode)
{
    if (!isVerifying())
        m_verify = mode == WorkMode::Download && m_verifyEnabled ? VerifyStage::Planned : VerifyStage::Off;
    if (mode == WorkMode::Dump)
        m_shared.m_bDumpCancelled = 0;
    m_jobInHand = true;
    m_shared.m_bFirstStagePending = 1;
}

void JobSession::cancel(WorkMode mode)
{
    // A read-back is a dump, whatever the front end started.
    if (isVerifying())
        mode = WorkMode::Dump;
    m_verify = VerifyStage::Off;
    m_verifyBootTimer.stop();
    // The worker sees the dump cancelled when it handles the stop; the file
    // is also discarded here in case the worker is not receiving dump data.
    if (mode == WorkMode::Dump)
        m_shared.m_bDumpCancelled = 1;
    m_shared.m_bFirstStagePending = 0;
    // What the worker reports of the cancelled job until it handles the
    // stop would restart the watchdog and overwrite "Cancel".
    m_reportsSuspended = true;
    releasePort();
    if (mode == WorkMode::Dump)
        m_shared.m_fileDump.discard();
}

void JobSession::releasePort()
{
    m_portRequested = false;
    m_jobInHand = false;
    if (m_engine)
        m_engine->stopJob();
}

bool JobSession::event(QEvent* event)
{
    const PostedMessage* message = ReceivedMessage(event);
    if (message && IsEngineMessage(event)) {
        onEngineMessage(message->message(), message->wParam(), message->lParam());
        return true;
    }
    if (event->type() == DeliverBoxesEvent) {
        deliverBoxes();
        return true;
    }
    if (event->type() == BeepEvent) {
        // The worker beeps right after each job end; a job end that the
        // read-back takes over beeps once, when the read-back ends.
        if (m_engineBeepsToSwallow > 0)
            --m_engineBeepsToSwallow;
        else
            Q_EMIT beepRequested();
        return true;
    }
    if (event->type() == ImagePreparedEventType) {
        onImagePrepared(static_cast<ImagePreparedEvent*>(event)->image);
        return true;
    }
    return QObject::event(event);
}

void JobSession::onEngineMessage(int message, quintptr wParam, qintptr lParam)
{
    if (message == WM_DL_PORT_OPEN) {
        onPortAnswer(wParam != 0);
        return;
    }
    if (m_reportsSuspended)
        return;
    switch (message) {
    case WM_DL_PROGRESS:
        switch (wParam) {
        case 0: onStatus(QString::fromLocal8Bit(m_shared.statusText()), static_cast<char>(lParam)); break;
        case 1: Q_EMIT subProgressChanged(int(lParam)); break;
        case 2: Q_EMIT mainProgressChanged(int(lParam)); break;
        default: break;
        }
        break;
    case WM_DL_TIMER_ON: Q_EMIT burstStarted(static_cast<quint32>(wParam)); break;
    case WM_DL_TIMER_OFF: Q_EMIT burstStopped(); break;
    case WM_DL_FINISHED: onFinished(); break;
    default: break;
    }
}

// A preparation that failed ends the job in hand now, not when the board
// asks for the image: that may be long (a board that does not answer) or
// never.
void JobSession::onImagePrepared(const PreparedImage& image)
{
    waitForPreparation();
    takePreparedImage(image);
    Q_EMIT imagePrepared(image.error);
    const QString& error = image.error;
    if (error.isEmpty() || !m_jobInHand)
        return;
    m_verify = VerifyStage::Off;
    m_shared.m_bFirstStagePending = 0;
    m_reportsSuspended = true;
    releasePort();
    const QString text = QString::fromLatin1(Stage::ImagePreparationFailedText)
                             .arg(QDir::toNativeSeparators(m_shared.packedImagePath()), error);
    Q_EMIT statusChanged(text, Stage::HostErrorLetter);
    Q_EMIT finished();
    Q_EMIT beepRequested();
    Q_EMIT boxRequested(QLatin1String(Stage::ErrorCaption), text, BoxService::Icon::Warning);
}

void JobSession::onStatus(const QString& text, char stage)
{
    // The text is the worker's latest, read on delivery, so an earlier
    // report may already carry the completion text; only the letter tells
    // that the job has ended.
    const bool completionText = text == QLatin1String(Stage::Completed.text);
    m_lastJobCompleted = IsJobCompleted(text, stage);
    switch (m_verify) {
    case VerifyStage::Off: Q_EMIT statusChanged(text, stage); return;
    // The download's own "Mission completed" waits for the comparison.
    case VerifyStage::Planned:
        if (!completionText)
            Q_EMIT statusChanged(text, stage);
        return;
    case VerifyStage::WaitingForBoard:
        m_verifyBootTimer.stop();
        m_verify = VerifyStage::Reading;
        [[fallthrough]];
    case VerifyStage::Reading:
        if (!completionText) {
            m_lastReadBackStatus = text;
            Q_EMIT statusChanged(QStringLiteral("Verify: ") + text, stage);
        }
        return;
    }
}

void JobSession::onFinished()
{
    m_jobInHand = false;
    // A download that failed, or a job without a read-back, ends here.
    if (m_verify == VerifyStage::Off || (m_verify == VerifyStage::Planned && !m_lastJobCompleted)) {
        m_verify = VerifyStage::Off;
        Q_EMIT finished();
        return;
    }
    ++m_engineBeepsToSwallow;
    if (m_verify == VerifyStage::Planned)
        startReadBack();
    else if (m_lastJobCompleted)
        compareReadBack();
    else
        // The worker has told its failure in its own box already.
        endVerify(false,
                  QStringLiteral("The read-back failed (%1); the image was written but not verified.")
                      .arg(m_lastReadBackStatus),
                  QString(), ReadBackBox::WorkerToldIt);
}

QString JobSession::readBackPath() const
{
    return m_shared.packedImagePath() + QStringLiteral(".readback");
}

// The download has completed: its bytes are read back, from the section's
// start for the image's length, as a dump of the same board.
void JobSession::startReadBack()
{
    QString error;
    const std::int64_t length = PackedImageLength(m_shared.packedImagePath(), &error);
    if (length < 0) {
        endVerify(false, error);
        return;
    }
    if (length == 0) {
        // An image without a byte wrote nothing that a read-back could prove.
        endVerify(false, QStringLiteral("The image holds no byte, so nothing was written to verify."));
        return;
    }
    TargetParams params = m_jobParams;
    params.workMode = std::uint8_t(WorkMode::Dump);
    params.sectionSize = std::uint32_t(length);
    m_downloadWireBytes = wireBytes();
    m_verify = VerifyStage::WaitingForBoard;
    m_lastReadBackStatus.clear();
    Q_EMIT verifyStarted();
    openPort(params, m_jobInitTimeMs, m_jobPort);
}

// The read-back's port is open, or not: it goes on as a dump of the image's
// bytes, or ends.
void JobSession::continueReadBack(bool opened)
{
    QString error;
    if (!opened) {
        endVerify(false, m_shared.portOpenError());
        return;
    }
    if (!openDumpFile(readBackPath(), &error)) {
        releasePort();
        endVerify(false, error);
        return;
    }
    armFirstStage(WorkMode::Dump);
    Q_EMIT statusChanged(QString::fromLatin1(Stage::ReadBackWaitText), Stage::ReadBackWaitLetter);
    if (m_verifyBootWaitMs > 0)
        m_verifyBootTimer.start(m_verifyBootWaitMs, this);
}

void JobSession::compareReadBack()
{
    const ReadBackComparison comparison =
        CompareReadBack(m_shared.packedImagePath(), readBackPath(), m_jobParams.sectionStart);
    QFile::remove(readBackPath());
    if (!comparison.compared)
        endVerify(false, comparison.error);
    else if (comparison.matches())
        endVerify(true, QString());
    else
        endVerify(false, ReadBackMismatchText(comparison), ReadBackMismatchStatus(comparison));
}

// The job's end after its read-back: "Mission completed" when the flash
// matches, else a short status (stage 'E') and the reason in an error box.
void JobSession::endVerify(bool matches, const QString& detail, const QString& status, ReadBackBox box)
{
    m_verify = VerifyStage::Off;
    m_verifyBootTimer.stop();
    QFile::remove(readBackPath());
    Q_EMIT verifyFinished(matches, detail);
    if (matches) {
        Q_EMIT statusChanged(QLatin1String(Stage::Completed.text), Stage::Completed.letter);
    } else {
        Q_EMIT statusChanged(status.isEmpty() ? QString::fromLatin1(Stage::ReadBackFailedStatus) : status,
                             Stage::HostErrorLetter);
        if (box == ReadBackBox::Show)
            Q_EMIT boxRequested(QLatin1String(Stage::ErrorCaption), detail, BoxService::Icon::Warning);
    }
    Q_EMIT beepRequested();
    Q_EMIT finished();
}

bool IsJobCompleted(const QString& text, char stage)
{
    return stage == Stage::Completed.letter && text == QLatin1String(Stage::Completed.text);
}

JobSession::WireBytes JobSession::wireBytes() const
{
    WireBytes bytes = m_downloadWireBytes;
    if (m_engine) {
        const cnComm& line = m_engine->worker()->comm();
        bytes.sent += line.bytesWritten();
        bytes.received += line.bytesRead();
    }
    return bytes;
}

void JobSession::setVerify(bool enabled, int bootWaitMs)
{
    m_verifyEnabled = enabled;
    m_verifyBootWaitMs = bootWaitMs;
}

void JobSession::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_verifyBootTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // The board did not come back: the read-back is given up.
    m_verifyBootTimer.stop();
    m_shared.m_bDumpCancelled = 1;
    m_shared.m_bFirstStagePending = 0;
    releasePort();
    m_shared.m_fileDump.discard();
    endVerify(false, QString::fromLatin1(Stage::ReadBackNoBoardText).arg(m_verifyBootWaitMs / 1000),
              QString::fromLatin1(Stage::ReadBackNoBoardStatus));
}

void JobSession::deliverBoxes()
{
    while (std::optional<Boxes::Box> box = m_boxes->takeNext()) {
        QString text = box->text;
        // "Can't open port!" alone leaves the operator guessing: the reason
        // the system gave follows on a line of its own.
        const QString reason = m_shared.portOpenError();
        if (text == QLatin1String(Stage::CannotOpenPortText) && !reason.isEmpty())
            text += QLatin1Char('\n') + reason;
        Q_EMIT boxRequested(box->caption, text, box->icon);
        m_boxes->markDelivered(box->ticket);
        // After "Send data error!" the worker closes the port without a job
        // end; the job is over all the same, so the front end hears so, in
        // an unwatched stage that no watchdog waits on.
        if (text == QLatin1String(Stage::SendDataErrorText) && !m_reportsSuspended) {
            m_jobInHand = false;
            Q_EMIT statusChanged(text, Stage::HostErrorLetter);
            Q_EMIT finished();
        }
    }
}
