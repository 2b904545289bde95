#include "job/jobsession.h"

#include "base/serialline.h"
#include "base/threadhandover.h"
#include "engine/disposalthread.h"
#include "engine/enginethread.h"
#include "engine/messages.h"
#include "engine/protocol/stages.h"
#include "job/readback.h"
#include "job/workerboxqueue.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A background preparation has ended: the session's own event.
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

QString errorCaption()
{
    return QString::fromLatin1(Stage::ErrorCaption);
}

} // namespace

JobSession::JobSession(BoxDelivery delivery, QObject* parent)
    : QObject(parent),
      m_boxes(std::make_unique<WorkerBoxQueue>(this, delivery == BoxDelivery::WorkerWaitsForClose)),
      m_readBack(std::make_unique<ReadBack>(*this))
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
        m_engine = std::make_unique<EngineThread>(m_shared, *m_boxes, this, m_makeLine);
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
    // meanwhile (a stop): the start or stop behind it takes care of the port.
    if (--m_startsInFlight > 0 || !m_portRequested)
        return;
    m_portRequested = false;
    m_reportsSuspended = false;
    if (m_readBack->onPortAnswer(opened))
        return;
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
        m_readBack->plan(mode);
    if (mode == WorkMode::Dump)
        m_shared.m_bDumpCancelled = 0;
    m_jobInHand = true;
    m_shared.m_bFirstStagePending = 1;
}

void JobSession::stop()
{
    // A read-back is a dump, whatever the front end started.
    const bool dump = isVerifying() || WorkMode(m_jobParams.workMode) == WorkMode::Dump;
    m_readBack->stop();
    // The worker sees the dump cancelled when it handles the stop; the file
    // is also discarded here in case the worker is not receiving dump data.
    if (dump)
        m_shared.m_bDumpCancelled = 1;
    m_shared.m_bFirstStagePending = 0;
    // What the worker reports of the stopped job until it handles the stop
    // would restart a watchdog and overwrite what the front end shows.
    m_reportsSuspended = true;
    m_portRequested = false;
    m_jobInHand = false;
    if (m_engine)
        m_engine->stopJob();
    if (dump)
        m_shared.m_fileDump.discard();
}

void JobSession::endJob(const JobResult& result)
{
    stop();
    finishJob(result);
}

void JobSession::finishJob(const JobResult& result)
{
    m_jobInHand = false;
    Q_EMIT ended(result);
}

bool JobSession::isVerifying() const
{
    return m_readBack->isRunning();
}

void JobSession::setVerify(bool enabled, int bootWaitMs)
{
    m_readBack->setEnabled(enabled, bootWaitMs);
}

bool JobSession::event(QEvent* event)
{
    const PostedMessage* message = ReceivedMessage(event);
    if (message && IsEngineMessage(event)) {
        onEngineMessage(message->message(), message->wParam(), message->lParam());
        return true;
    }
    if (event->type() == WorkerBoxQueue::boxesWaitingEvent()) {
        deliverBoxes();
        return true;
    }
    if (event->type() == WorkerBoxQueue::beepEvent()) {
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
        case 0: onStatus(m_shared.statusText(), static_cast<char>(lParam)); break;
        case 1: Q_EMIT subProgressChanged(int(lParam)); break;
        case 2: Q_EMIT mainProgressChanged(int(lParam)); break;
        default: break;
        }
        break;
    case WM_DL_TIMER_ON: Q_EMIT burstStarted(static_cast<quint32>(wParam)); break;
    case WM_DL_TIMER_OFF: Q_EMIT burstStopped(); break;
    case WM_DL_FINISHED: onWorkerEnd(JobEnd(wParam)); break;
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
    stop();
    const QString text = QString::fromLatin1(Stage::ImagePreparationFailedText)
                             .arg(QDir::toNativeSeparators(m_shared.packedImagePath()), error);
    Q_EMIT statusChanged(text, Stage::HostErrorLetter);
    finishJob(JobResult::of(JobResultKind::Failed, text, Stage::HostErrorLetter));
    Q_EMIT beepRequested();
    Q_EMIT boxRequested(errorCaption(), text, BoxService::Icon::Warning);
}

void JobSession::onStatus(const QString& text, char stage)
{
    m_lastStatus = text;
    m_lastStage = stage;
    if (const std::optional<QString> shown = m_readBack->shownStatus(text))
        Q_EMIT statusChanged(*shown, stage);
}

void JobSession::onWorkerEnd(JobEnd end)
{
    m_jobInHand = false;
    if (m_readBack->takesOver(end)) {
        ++m_engineBeepsToSwallow;
        return;
    }
    finishJob(end == JobEnd::Completed ? JobResult::completed(m_lastStatus, m_lastStage)
                                       : JobResult::of(JobResultKind::Failed, m_lastStatus, m_lastStage));
}

void JobSession::deliverBoxes()
{
    while (std::optional<WorkerBoxQueue::Box> box = m_boxes->takeNext()) {
        QString text = box->text;
        // "Can't open port!" alone leaves the operator guessing: the reason
        // the system gave follows on a line of its own.
        const QString reason = m_shared.portOpenError();
        if (box->kind == WorkerBox::CannotOpenPort && !reason.isEmpty())
            text += QLatin1Char('\n') + reason;
        Q_EMIT boxRequested(errorCaption(), text, BoxService::Icon::Warning);
        m_boxes->markDelivered(box->ticket);
        // After "Send data error!" the worker closes the port without a job
        // end; the job is over all the same, so the front end hears so, in
        // an unwatched stage that no watchdog waits on.
        if (box->kind == WorkerBox::SendDataError && !m_reportsSuspended) {
            m_readBack->stop();
            Q_EMIT statusChanged(text, Stage::HostErrorLetter);
            finishJob(JobResult::of(JobResultKind::Failed, text, Stage::HostErrorLetter));
        }
    }
}

JobSession::WireBytes JobSession::wireBytes() const
{
    WireBytes bytes = m_downloadWireBytes;
    if (m_engine) {
        const SerialLine& line = m_engine->worker()->comm();
        bytes.sent += line.bytesWritten();
        bytes.received += line.bytesRead();
    }
    return bytes;
}
