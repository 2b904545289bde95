// The boot stage of every job: the answer to the boot ROM, the first-stage
// block, the DRAM program, the switch to the run speed and the hardware
// check.
#include "engine/disposalthread.h"

#include "base/serialline.h"
#include "engine/protocol/chipfamily.h"
#include "engine/protocol/firststageblock.h"
#include "engine/protocol/stages.h"
#include "engine/sharedstate.h"
#include "engine/workerboxes.h"

#include <algorithm>
#include <cstring>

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
    sendLengthMessage(static_cast<std::uint32_t>(DramImage(DramImageForChip(m_pParams->chipCode)).size));
}

void CDisposalThread::onDramLengthCheck(std::uint8_t check)
{
    setStatus(Stage::SendDram);
    if (lengthConfirmed(check)) {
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
        send(m_LastLength.data(), 1);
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
