// The worker's messages, its reports and the end of a job, and its serial
// helpers. The phases of a job are in disposalthread_boot.cpp,
// _download.cpp, _dump.cpp and _frames.cpp.
#include "engine/disposalthread.h"

#include "engine/messages.h"
#include "engine/protocol/chipfamily.h"
#include "engine/protocol/firststageblock.h"
#include "engine/protocol/stages.h"
#include "engine/protocol/targetparams.h"
#include "engine/sharedstate.h"
#include "engine/workerboxes.h"
#include "platform/cncomm.h"
#include "platform/portdirectory.h"

#include <QThread>

#include <algorithm>

namespace {

constexpr std::uint8_t SyncByteFamily0 = 0x18;
constexpr std::uint8_t SyncByteOthers = 0x59; // 'Y'

const char* SettingsForCrystal(quintptr xtalKHz)
{
    switch (xtalKHz) {
    case 4000: return "9600,n,8,1";
    case 8000: return "38400,n,8,1";
    case 13500:
    case 16000: return "57600,n,8,1";
    case 27000: return "115200,n,8,1";
    default: return "9600,n,8,1";
    }
}

} // namespace

CDisposalThread::CDisposalThread(SharedState& app, WorkerBoxes& boxes, QObject* reportTarget,
                                 std::unique_ptr<SerialLine> line, QObject* parent)
    : QObject(parent), m_app(app), m_boxes(boxes), m_reportTarget(reportTarget),
      m_line(line ? std::move(line) : std::make_unique<cnComm>()), m_Comm(*m_line), m_pParams(&m_jobParams)
{
}

CDisposalThread::~CDisposalThread() = default;

void CDisposalThread::InitInstance()
{
    m_nPort = 1;
    m_app.m_nWorkerThreadId = QThread::currentThreadId();
    m_Comm.setNotificationTarget(this, WM_COM_RECEIVE, WM_COM_LOST);
    m_Comm.setStopFlag(m_app.stopFlag());
    for (int code = 0; code < 255; ++code)
        m_FirstStage[code] = FirstStageImage(static_cast<std::uint8_t>(code));
}

void CDisposalThread::ExitInstance()
{
    m_app.m_nWorkerThreadId = nullptr;
    m_Comm.close();
}

bool CDisposalThread::event(QEvent* event)
{
    const PostedMessage* message = ReceivedMessage(event);
    if (!message)
        return QObject::event(event);
    switch (message->message()) {
    case WM_DL_START: OnStartJob(message->wParam(), message->lParam()); return true;
    case WM_DL_STOP: OnStopJob(); return true;
    case WM_COM_RECEIVE: OnComReceive(message->wParam()); return true;
    case WM_COM_LOST: OnComLost(message->wParam()); return true;
    default: return QObject::event(event);
    }
}
// --- Messages -------------------------------------------------------------

void CDisposalThread::OnStartJob(quintptr xtalKHz, qintptr portNumber)
{
    m_app.resetPortOpen();
    // The job's own copy: the front end may write the next job's record
    // while this one is still being given up.
    m_jobParams = m_app.m_Params;
    const char* settings = SettingsForCrystal(xtalKHz);
    m_Comm.close();

    const bool inRange = portNumber >= 1 && portNumber <= qintptr(PortDirectory::MaxPortNumber);
    if (!inRange || !m_Comm.open(static_cast<unsigned>(portNumber), settings)) {
        // Reported before the box, so that the front end has the answer and
        // its reason when it shows the box.
        m_app.reportPortOpenFailed(inRange ? m_Comm.lastError()
                                           : QStringLiteral("COM%1 is not a port number from 1 to %2.")
                                                 .arg(portNumber)
                                                 .arg(PortDirectory::MaxPortNumber));
        report(WM_DL_PORT_OPEN, 0, portNumber);
        m_boxes.showBox(WorkerBox::CannotOpenPort, QString::fromLatin1(Stage::CannotOpenPortText));
        return;
    }

    m_nPort = static_cast<std::uint32_t>(portNumber);
    m_nMainBase = 0;
    m_cSyncByte = ChipFamilyOf(m_pParams->chipCode) == ChipFamily::Family0 ? SyncByteFamily0 : SyncByteOthers;
    // Nothing of an earlier job may leak into this one: neither half a frame
    // nor a dump that was stopped without being cancelled.
    m_Frames.reset();
    m_bDumping = false;
    m_bImageSent = false;
    report(WM_DL_PORT_OPEN, 1, portNumber);
}

void CDisposalThread::OnStopJob()
{
    m_Comm.close();
    // The request has done its work: whatever the stopped job was doing has
    // been given up, and what it had not yet sent is gone with the close.
    m_app.clearStopRequest();
    m_nMainBase = 0;
    if (m_bDumping && m_app.m_bDumpCancelled) {
        m_bDumping = false;
        m_app.m_fileDump.discard();
    }
}

void CDisposalThread::OnComReceive(quintptr portNumber)
{
    // A stopped job's bytes: the stop message that follows closes the port.
    if (portNumber != m_nPort || m_app.stopRequested())
        return;
    const int size = m_Comm.read(reinterpret_cast<char*>(m_RecvBuf), RecvBufSize, 10);
    if (size <= 0)
        return;
    if (m_bDumping) {
        receiveDump(size);
        return;
    }
    if (m_app.m_bFirstStagePending && answerBootRom(size))
        return;
    parseFrames(m_RecvBuf, size);
}

void CDisposalThread::OnComLost(quintptr portNumber)
{
    // A loss that a close or a new job has overtaken is old news.
    if (portNumber != m_nPort || !m_Comm.isLost() || m_app.stopRequested())
        return;
    failJob(QString::fromLatin1(Stage::PortFailedText).arg(m_Comm.lastError()));
}
// --- Status, progress and job end -----------------------------------------

void CDisposalThread::report(int message, quintptr wParam, qintptr lParam)
{
    if (m_reportTarget)
        PostQueuedMessage(m_reportTarget, message, wParam, lParam);
}

void CDisposalThread::setStatus(const StageStatus& status)
{
    setStatus(status.text, status.letter);
}

void CDisposalThread::setStatus(const char* text, char letter)
{
    m_app.setStatusText(text);
    report(WM_DL_PROGRESS, 0, letter);
}

void CDisposalThread::postSubProgress(int percent)
{
    report(WM_DL_PROGRESS, 1, static_cast<std::uint8_t>(percent));
    if (percent == 100)
        report(WM_DL_TIMER_OFF);
}

void CDisposalThread::postMainProgress(int percent)
{
    report(WM_DL_PROGRESS, 2, static_cast<std::uint8_t>(percent));
    if (percent == 100)
        report(WM_DL_TIMER_OFF);
}

void CDisposalThread::setMainBase(int percent)
{
    m_nMainBase = percent;
    postMainProgress(percent);
}

void CDisposalThread::endJob(const char* text, char letter, JobEnd end)
{
    // However a dump ends (its last byte, the target's error, a host-side
    // failure), the job is done with its output file; one that did not
    // receive its whole section leaves the operator's file as it was.
    m_bDumping = false;
    if (m_pParams->workMode == std::uint8_t(WorkMode::Dump))
        m_app.m_fileDump.discard();
    setStatus(text, letter);
    postSubProgress(100);
    postMainProgress(100);
    report(WM_DL_FINISHED, quintptr(end));
    m_boxes.beep();
}

void CDisposalThread::onJobEndFrame()
{
    // A dump ends with the last byte of its section, which comes as data;
    // an end frame before it would leave a file without the section.
    if (m_pParams->workMode == std::uint8_t(WorkMode::Dump) && m_pParams->sectionSize > 0) {
        failJob(QString::fromLatin1(Stage::DumpEndedEarlyText).arg(m_pParams->sectionSize));
        return;
    }
    // A download is done only once its whole image went out.
    if (m_pParams->workMode == std::uint8_t(WorkMode::Download) && !m_bImageSent) {
        failJob(QString::fromLatin1(Stage::DownloadEndedEarlyText));
        return;
    }
    completeJob();
}

void CDisposalThread::completeJob()
{
    m_Comm.close();
    // Only a dump file that reached its storage whole makes the job a
    // success; a late write failure is the job's file error.
    DumpFile& file = m_app.m_fileDump;
    if (m_pParams->workMode == std::uint8_t(WorkMode::Dump) && file.isOpen() && !file.finish()) {
        // A cancel may discard the file on the front end's thread between
        // the two calls; the stop message that follows ends the job quietly.
        if (m_app.m_bDumpCancelled)
            return;
        failJob(QString::fromLatin1(Stage::DumpUnfinishedText).arg(file.errorString()));
        return;
    }
    endJob(Stage::Completed.text, Stage::Completed.letter, JobEnd::Completed);
}

void CDisposalThread::failJob(const QString& text)
{
    m_Comm.close();
    m_app.m_bFirstStagePending = 0;
    endJob(text.toUtf8().constData(), Stage::HostErrorLetter, JobEnd::Failed);
    showError(text);
}

void CDisposalThread::showError(const QString& text)
{
    m_boxes.showBox(WorkerBox::JobError, text);
}
// --- Serial helpers -------------------------------------------------------

bool CDisposalThread::send(const void* data, int size)
{
    if (m_Comm.write(static_cast<const char*>(data), size))
        return true;
    // A stop request made the write give up; the stop message that follows
    // ends the job without a word, as the operator asked.
    if (m_app.stopRequested())
        return false;
    failJob(QString::fromLatin1(Stage::PortFailedText).arg(m_Comm.lastError()));
    return false;
}

bool CDisposalThread::sendInQueueChunks(const std::uint8_t* data, std::int64_t size)
{
    // One output queue at a time, so that a stop request is seen between two
    // of them and no more than a queue's worth has been handed over then.
    // An empty send is still one write, as the transfer's last one may be.
    std::int64_t done = 0;
    do {
        const int chunk = static_cast<int>(std::min<std::int64_t>(size - done, OutputQueueSize));
        if (!send(data + done, chunk))
            return false;
        done += chunk;
    } while (done < size);
    return true;
}

bool CDisposalThread::pause(unsigned long ms)
{
    return m_app.pauseUnlessStopped(std::chrono::milliseconds(ms));
}

void CDisposalThread::sendLengthMessage(std::uint32_t length)
{
    m_LastLength = MakeLengthMessage(length);
    if (pause(StepPauseMs))
        send(m_LastLength.data(), int(m_LastLength.size()));
}

bool CDisposalThread::lengthConfirmed(std::uint8_t check)
{
    // The first byte keeps the check value: 'A' sends it back after the
    // DRAM image.
    m_LastLength[0] = LengthCheckValue(m_LastLength);
    return m_LastLength[0] == check;
}
