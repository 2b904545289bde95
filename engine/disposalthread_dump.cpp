// A dump: the flash moved to DRAM, the section streamed into the output
// file, and its end.
#include "engine/disposalthread.h"

#include "engine/protocol/progress.h"
#include "engine/protocol/stages.h"
#include "engine/sharedstate.h"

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
        postSubProgress(Progress::DumpSubPercent(received, sectionSize));
        postMainProgress(Progress::DumpMainPercent(received, sectionSize, m_nMainBase));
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
