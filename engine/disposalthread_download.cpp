// A download's transfer: the image's length, the image itself in chunks of
// output queues, and the wait for an image that is still being prepared;
// the flash phases that every mode goes through.
#include "engine/disposalthread.h"

#include "base/serialline.h"
#include "engine/protocol/stages.h"
#include "engine/sharedstate.h"
#include "engine/workerboxes.h"
#include "platform/plainfile.h"

#include <QDir>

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
    sendLengthMessage(static_cast<std::uint32_t>(length));
}

void CDisposalThread::onDataLengthCheck(std::uint8_t check)
{
    setStatus(Stage::SendData);
    if (lengthConfirmed(check)) {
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
    m_bImageSent = true;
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
