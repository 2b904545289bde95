#include "engine/disposalthread.h"

#include "engine/messages.h"
#include "engine/protocol/chipfamily.h"
#include "engine/protocol/firststageblock.h"
#include "engine/protocol/stages.h"
#include "engine/protocol/targetparams.h"
#include "engine/sharedstate.h"
#include "engine/workerboxes.h"
#include "platform/cncomm.h"
#include "platform/plainfile.h"
#include "platform/portdirectory.h"

#include <QDir>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t SyncByteFamily0 = 0x18;
constexpr std::uint8_t SyncByteOthers = 0x59; // 'Y'
constexpr char RunSettings[] = "115200,n,8,1";

// Ten milliseconds between the steps of a transfer let the target's boot
// code and the port's output queue keep pace.
constexpr unsigned long StepPauseMs = 10;
constexpr unsigned long DramPauseMs = 50;
// After the last dump byte the acknowledgement must leave the line before
// the close discards untransmitted output.
constexpr unsigned long DumpEndPauseMs = 100;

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
        // Reported before the box: a window's box runs on the user-interface
        // thread, which is waiting for this outcome.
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
    m_app.reportPortOpened(m_nPort);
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

// --- Boot stage -------------------------------------------------------------

bool CDisposalThread::answerBootRom(int arrivalSize)
{
    if (!send(&m_cSyncByte, 1))
        return true;
    if (arrivalSize >= 8 || !std::memchr(m_RecvBuf, 'X', static_cast<std::size_t>(arrivalSize)))
        return false;
    m_app.m_bFirstStagePending = 0;
    setStatus(Stage::SendBootload);
    sendFirstStageBlock();
    return true;
}

void CDisposalThread::sendFirstStageBlock()
{
    const std::uint8_t chipCode = m_pParams->chipCode;
    const ImageBytes image = chipCode < 255 ? m_FirstStage[chipCode] : ImageBytes{};
    if (image.isNull()) {
        failJob(QString::fromLatin1(Stage::NoFirstStageImageText).arg(chipCode));
        return;
    }

    const FirstStageBlock block = BuildFirstStageBlock(image, *m_pParams);
    if (const std::optional<BlockAnnouncement> announcement = FirstStageAnnouncement(chipCode)) {
        if (!send(announcement->data(), int(announcement->size())) || !pause(StepPauseMs))
            return;
    }
    send(block.data(), int(block.size()));
}

void CDisposalThread::onSendDramLength()
{
    setStatus(Stage::SendDramLength);
    storeLength(static_cast<std::uint32_t>(DramImage(DramImageForChip(m_pParams->chipCode)).size));
    if (pause(StepPauseMs))
        send(m_LastLength, 3);
}

void CDisposalThread::onDramLengthCheck(std::uint8_t check)
{
    setStatus(Stage::SendDram);
    if (lengthCheckValue() == check) {
        if (!pause(DramPauseMs))
            return;
        const ImageBytes image = DramImage(DramImageForChip(m_pParams->chipCode));
        // Announced before the write: the write returns only when the
        // operating system has the bytes, which on a slow line is most of
        // the transfer.
        report(WM_DL_TIMER_ON, image.size);
        if (!sendInQueueChunks(image.data, static_cast<std::int64_t>(image.size)))
            return;
    } else {
        // No job end: the front end's watchdog reports the stall.
        m_boxes.showBox(WorkerBox::SendDataError, QString::fromLatin1(Stage::SendDataErrorText));
        m_Comm.close();
    }
    setMainBase(0);
}

void CDisposalThread::onRunBootload()
{
    // A failed reopen is not examined here; the check byte below then
    // cannot be sent, which ends the job with the reason.
    m_Comm.open(m_nPort, RunSettings);
    setStatus(Stage::RunBootload);
    m_bDumping = false;
    if (pause(static_cast<unsigned long>(std::max(0, m_app.m_nInitTimeMS.load()))))
        send(m_LastLength, 1);
}

void CDisposalThread::onCheckHardware()
{
    setStatus(Stage::CheckHardware);
    if (!awaitImage(m_pParams->workMode == std::uint8_t(WorkMode::Download)))
        return;
    // Only this chip and section take the image's own header; every other
    // job sends zeros, and the zeros stay for later jobs.
    constexpr std::uint32_t HeaderSectionStart = 0x30000;
    if (!(m_pParams->chipCode == 0 && m_pParams->sectionStart == HeaderSectionStart))
        m_app.setImageHeader(ImageHeader{});
    const ImageHeader header = m_app.imageHeader();
    if (pause(StepPauseMs))
        send(header.data(), static_cast<int>(header.size()));
}

void CDisposalThread::onHardwareRejected()
{
    m_Comm.close();
    endJob(Stage::HardwareRejected.text, Stage::HardwareRejected.letter, JobEnd::Failed);
}

// --- Download -------------------------------------------------------------

void CDisposalThread::onSendDataLength()
{
    setStatus(Stage::SendDataLength);
    if (!awaitImage(true))
        return;
    PlainFile file;
    const std::int64_t length = openImage(file);
    if (length < 0)
        return;
    file.close();
    // The length message carries 24 bits; a larger image would be announced
    // with a wrong length and cut short by the target.
    if (length >= std::int64_t(LengthMessageLimit)) {
        failJob(QString::fromLatin1(Stage::ImageTooLargeText)
                    .arg(QDir::toNativeSeparators(file.path()))
                    .arg(length));
        return;
    }
    storeLength(static_cast<std::uint32_t>(length));
    if (pause(StepPauseMs))
        send(m_LastLength, 3);
}

void CDisposalThread::onDataLengthCheck(std::uint8_t check)
{
    setStatus(Stage::SendData);
    if (lengthCheckValue() == check) {
        if (!sendImageFile())
            return;
    } else {
        // No job end; the front end's watchdog is off in this stage, so the
        // job stays open until the operator cancels it.
        m_boxes.showBox(WorkerBox::SendDataError, QString::fromLatin1(Stage::SendDataErrorText));
        m_Comm.close();
    }
    setMainBase(25);
}

std::int64_t CDisposalThread::openImage(PlainFile& file)
{
    std::int64_t length = -1;
    if (file.open(m_app.packedImagePath(), PlainFile::Mode::Read))
        length = file.size();
    if (length < 0)
        failJob(QString::fromLatin1(Stage::ImageUnreadableText).arg(file.errorText()));
    return length;
}

bool CDisposalThread::sendImageFile()
{
    PlainFile file;
    const std::int64_t length = openImage(file);
    if (length < 0)
        return false;
    report(WM_DL_TIMER_ON, static_cast<quint32>(length));

    // Whole chunks, then the rest; the last write is made even when the
    // rest is empty.
    const std::int64_t fullChunks = length / ChunkSize;
    const int rest = static_cast<int>(length % ChunkSize);
    for (std::int64_t i = 0; i < fullChunks; ++i) {
        if (!readImageChunk(file, ChunkSize) || !pause(StepPauseMs) ||
            !sendInQueueChunks(m_RecvBuf, ChunkSize))
            return false;
    }
    if (!readImageChunk(file, rest) || !pause(StepPauseMs) || !sendInQueueChunks(m_RecvBuf, rest))
        return false;
    file.close();
    return true;
}

bool CDisposalThread::readImageChunk(PlainFile& file, int size)
{
    if (file.readExactly(m_RecvBuf, size))
        return true;
    failJob(QString::fromLatin1(Stage::ImageUnreadableText).arg(file.errorText()));
    return false;
}

void CDisposalThread::onFlashPhase(const StageStatus& status, int downloadBase, int eraseBase)
{
    setStatus(status);
    switch (WorkMode(m_pParams->workMode)) {
    case WorkMode::Download: setMainBase(downloadBase); break;
    case WorkMode::Erase: setMainBase(eraseBase); break;
    default: break; // a dump's main progress runs on from 'G'
    }
}

// --- Dump -------------------------------------------------------------------

void CDisposalThread::onFlashToDram()
{
    setStatus(Stage::FlashToDram);
}

void CDisposalThread::onReceiveData()
{
    m_bDumping = true;
    m_nDumpReceived = 0;
    setStatus(Stage::ReceiveData);
    postSubProgress(0);
    setMainBase(25);
    // The target starts streaming on this byte: the first of the arrival
    // that carried the command.
    send(m_RecvBuf, 1);
}

void CDisposalThread::receiveDump(int arrivalSize)
{
    const std::uint64_t sectionSize = m_pParams->sectionSize;
    const std::uint64_t before = m_nDumpReceived;
    const std::uint64_t received = before + std::uint64_t(arrivalSize);
    m_nDumpReceived = static_cast<std::uint32_t>(received);

    if (received < sectionSize) {
        if (!writeDump(m_RecvBuf, arrivalSize))
            return;
        postSubProgress(static_cast<int>(100 * received / sectionSize));
        postMainProgress(static_cast<int>(double(received) * 75 / double(sectionSize) + m_nMainBase));
        return;
    }

    // The section is complete; whatever the arrival holds beyond it is
    // dropped.
    if (!writeDump(m_RecvBuf, qint64(sectionSize - before)))
        return;
    if (!send(m_RecvBuf, 1) || !pause(DumpEndPauseMs))
        return;
    completeJob();
}

bool CDisposalThread::writeDump(const std::uint8_t* data, qint64 size)
{
    DumpFile& file = m_app.m_fileDump;
    if (file.write(reinterpret_cast<const char*>(data), size))
        return true;
    // The operator cancelled and the front end closed the file; the stop
    // message that follows ends the job.
    if (m_app.m_bDumpCancelled)
        return false;
    failJob(QString::fromLatin1(Stage::DumpUnwritableText).arg(file.errorString()));
    return false;
}

// --- Reply frames -------------------------------------------------------------

void CDisposalThread::parseFrames(const std::uint8_t* arrival, int size)
{
    m_Frames.add(arrival, size, [this](const ReplyFrame& frame) {
        dispatchFrame(frame.kind, frame.argument);
        // A handler that closed the port has ended this job (or left it to
        // the watchdog); frames behind it belong to nothing.
        return m_Comm.isOpen();
    });
}

void CDisposalThread::dispatchFrame(std::uint8_t kind, std::uint8_t argument)
{
    switch (kind) {
    case 'c': onCommand(argument); break;
    case 'p': onProgressFrame(argument); break;
    case 'v': onDramLengthCheck(argument); break;
    case 'w': onDataLengthCheck(argument); break;
    case 'e': onTargetError(argument); break;
    default: break;
    }
}

void CDisposalThread::onCommand(std::uint8_t command)
{
    switch (command) {
    case 'A': onRunBootload(); break;
    case 'B': onSendDramLength(); break;
    case 'V': onCheckHardware(); break;
    case 'P': onHardwareRejected(); break;
    case 'D': onSendDataLength(); break;
    case 'H': onFlashPhase(Stage::EraseFlash, 50, 33); break;
    case 'I': onFlashPhase(Stage::WriteFlash, 75, 66); break;
    case 'F': onFlashToDram(); break;
    case 'G': onReceiveData(); break;
    case 'O': onJobEndFrame(); break;
    default: break;
    }
}

void CDisposalThread::onProgressFrame(std::uint8_t argument)
{
    // 128 is 100 %: a phase fills the sub-progress bar and adds 25 points
    // (33.3 when erasing) to the main bar.
    postSubProgress(static_cast<int>(argument * 0.78125));
    switch (m_pParams->workMode) {
    case std::uint8_t(WorkMode::Download):
    case std::uint8_t(WorkMode::Dump):
        postMainProgress(static_cast<int>(m_nMainBase + argument * 0.1953125));
        break;
    case std::uint8_t(WorkMode::Erase):
        postMainProgress(static_cast<int>(m_nMainBase + argument * 0.26015625));
        break;
    default: break;
    }
}

void CDisposalThread::onTargetError(std::uint8_t error)
{
    const StageStatus* status = nullptr;
    switch (error) {
    case 'N': status = &Stage::DecompressError; break;
    case 'M': status = &Stage::FlashInitError; break;
    case 'K': status = &Stage::OutOfMemory; break;
    default: return;
    }
    m_Comm.close();
    endJob(status->text, status->letter, JobEnd::Failed);
    showError(QString::fromLatin1(status->text));
}

// --- Status, progress and job end ------------------------------------------------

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

// --- Serial helpers -----------------------------------------------------------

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

void CDisposalThread::storeLength(std::uint32_t length)
{
    m_LastLength[0] = static_cast<std::uint8_t>(length);
    m_LastLength[1] = static_cast<std::uint8_t>(length >> 8);
    m_LastLength[2] = static_cast<std::uint8_t>(length >> 16);
}

std::uint8_t CDisposalThread::lengthCheckValue()
{
    // The first byte keeps the check value: 'A' sends it back after the
    // DRAM image.
    m_LastLength[0] = static_cast<std::uint8_t>(m_LastLength[0] ^ m_LastLength[1] ^ m_LastLength[2]);
    return m_LastLength[0];
}

bool CDisposalThread::awaitImage(bool failedImageEndsJob)
{
    QString error;
    const ImageState state = m_app.waitForImage(&error);
    if (m_app.stopRequested())
        return false;
    if (state != ImageState::Failed || !failedImageEndsJob)
        return true;
    failJob(QString::fromLatin1(Stage::ImagePreparationFailedText)
                .arg(QDir::toNativeSeparators(m_app.packedImagePath()), error));
    return false;
}
