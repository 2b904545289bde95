#include "station/station.h"

#include "config/workingfiles.h"
#include "engine/protocol/stages.h"
#include "image/downloadimage.h"
#include "platform/directorytree.h"
#include "platform/plainfile.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimerEvent>

namespace {

QString portDirectory(const QString& workDir, int index)
{
    return workDir + QStringLiteral("port%1/").arg(index);
}

} // namespace

Station::Station(const JobPlan& plan, const QString& workDir, JobSession* session, QObject* parent)
    : QObject(parent), m_plan(plan), m_workDir(workDir)
{
    for (int index = 0; index < int(plan.ports.size()); ++index) {
        auto port = std::make_unique<StationPort>(plan, index, index == 0 ? session : nullptr);
        StationPort* raw = port.get();
        connect(raw, &StationPort::jobStarted, this, &Station::onJobStarted);
        connect(raw, &StationPort::jobEnded, this, [this, raw] { onJobEnded(*raw); });
        connect(raw, &StationPort::stateChanged, this, &Station::onPortState);
        // No further board can be given an identity: none is taken.
        connect(raw, &StationPort::identitiesExhausted, this, [this] {
            for (const auto& each : m_ports)
                each->finishAfterJob();
        });
        m_ports.push_back(std::move(port));
    }
}

Station::~Station()
{
    // The workers end with their sessions before their files go, all in the
    // station's own folder (its boards' own images too).
    if (m_boardImagesMaker.joinable())
        m_boardImagesMaker.join();
    m_ports.clear();
    if (m_started)
        DeleteDirectoryTree(m_workDir);
}

void Station::setRecordSink(JobRecordSink* sink)
{
    for (const auto& port : m_ports)
        port->setRecordSink(sink);
}

void Station::setBoardLabels(BoardLabels* labels)
{
    for (const auto& port : m_ports)
        port->useLabels(labels);
}

void Station::start()
{
    m_started = true;
    m_estimateTimer.start(BurstEstimate::TickMs, this);
    if (!m_plan.loop) {
        for (const auto& port : m_ports)
            port->startJob();
    }
    if (m_plan.mode != WorkMode::Download || m_ports.empty()) {
        beginPorts();
        return;
    }
    for (const auto& port : m_ports)
        port->showPreparing();
    m_preparing = true;
    JobSession& first = m_ports.front()->session();
    connect(&first, &JobSession::imagePrepared, this, &Station::onImagePrepared, Qt::SingleShotConnection);
    QDir().mkpath(m_workDir);
    WorkingFiles::createWorkingDirectories(m_workDir);
    first.prepareImageInBackground({m_plan.file, m_plan.wholeImage, m_workDir, m_plan.section.start,
                                    m_plan.section.size, m_plan.checkedLength, m_plan.compression});
}

// From here on the job has started: a failure is the host's (a full disk, a
// file that changed), not a wrong option.
void Station::onImagePrepared(const QString& error)
{
    m_preparing = false;
    QString failure = error;
    for (int index = 1; index < portCount() && failure.isEmpty(); ++index)
        shareImage(port(index), &failure);
    if (!failure.isEmpty()) {
        failPreparation(failure);
        return;
    }
    if (m_plan.givesIdentities()) {
        m_preparing = true;
        makeBoardImages();
        return;
    }
    Q_EMIT imageReady();
    beginPorts();
}

void Station::failPreparation(const QString& error)
{
    m_preparationFailed = true;
    const QString text =
        QString::fromLatin1(Stage::ImagePreparationFailedText)
            .arg(QDir::toNativeSeparators(m_ports.front()->session().shared().packedImagePath()), error);
    for (const auto& port : m_ports)
        port->failBeforeBoard(text);
    onPortState();
}

// The pieces of every board's image, made once off the front end's thread:
// the prepared section inflated, and what every board shares compressed.
void Station::makeBoardImages()
{
    const PreparedImage base = m_ports.front()->session().preparedImage();
    m_boardImagesMaker = std::thread([this, settings = *m_plan.unit, start = m_plan.section.start, base] {
        QString error;
        std::shared_ptr<const BoardImages> images = BoardImages::make(settings, start, base, &error);
        QMetaObject::invokeMethod(
            this, [this, images, error] { onBoardImagesMade(images, error); }, Qt::QueuedConnection);
    });
}

void Station::onBoardImagesMade(std::shared_ptr<const BoardImages> images, const QString& error)
{
    m_boardImagesMaker.join();
    m_preparing = false;
    if (!images) {
        failPreparation(error);
        return;
    }
    for (const auto& port : m_ports) {
        const QString folder = portDirectory(m_workDir, port->index());
        QDir().mkpath(folder);
        port->useIdentities(m_identities, images, folder + QStringLiteral("board-image.gz"));
    }
    Q_EMIT imageReady();
    beginPorts();
}

// A further port gets the image prepared for the first one, under the same
// name in a working directory of its own (where its read-back lands beside
// it): a hard link to the same bytes, or a copy where the file system
// cannot link.
bool Station::shareImage(StationPort& port, QString* error)
{
    const SharedState& first = m_ports.front()->session().shared();
    const QString source = first.packedImagePath();
    const QString dir = portDirectory(m_workDir, port.index());
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("The working directory %1 cannot be created.").arg(dir);
        return false;
    }
    const QString target = dir + QFileInfo(source).fileName();
    if (!LinkOrCopyFile(source, target, error))
        return false;
    PreparedImage shared = m_ports.front()->session().preparedImage();
    shared.packedImagePath = target;
    shared.header = first.imageHeader();
    return port.session().usePreparedImage(shared, error);
}

void Station::beginPorts()
{
    for (const auto& port : m_ports)
        port->begin();
    onPortState();
}

void Station::cancel()
{
    for (const auto& port : m_ports)
        port->cancelByOperator();
    onPortState();
}

void Station::onJobStarted()
{
    if (!m_plan.loop)
        return;
    ++m_boardsRunning;
    // Enough boards are in hand: the ports that wait for one stop waiting.
    if (m_plan.units > 0 && m_boardsEnded + m_boardsRunning >= m_plan.units)
        stopWaitingPorts();
}

void Station::onJobEnded(StationPort& port)
{
    if (!m_plan.loop)
        return;
    m_boardsRunning = std::max(0, m_boardsRunning - 1);
    ++m_boardsEnded;
    if (m_plan.units > 0 && m_boardsEnded + m_boardsRunning >= m_plan.units) {
        port.finishAfterJob();
        stopWaitingPorts();
    }
}

void Station::stopWaitingPorts()
{
    for (const auto& port : m_ports) {
        if (!port->isInJob())
            port->finishAfterJob();
    }
}

void Station::onPortState()
{
    if (m_ended || m_preparing || !m_started)
        return;
    for (const auto& port : m_ports) {
        if (port->state() != StationPort::State::Ended)
            return;
    }
    m_ended = true;
    m_estimateTimer.stop();
    Q_EMIT ended();
}

void Station::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_estimateTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    for (const auto& port : m_ports)
        port->tickEstimate();
}

std::vector<JobResultKind> Station::results() const
{
    std::vector<JobResultKind> results;
    if (m_preparationFailed)
        results.push_back(JobResultKind::Failed);
    for (const auto& port : m_ports)
        results.insert(results.end(), port->results().begin(), port->results().end());
    return results;
}
