// The reply frames of the DRAM program: their dispatch to the steps of the
// job, the progress frames and the target's errors.
#include "engine/disposalthread.h"

#include "base/serialline.h"
#include "engine/protocol/progress.h"
#include "engine/protocol/stages.h"
#include "engine/sharedstate.h"

void CDisposalThread::parseFrames(const std::uint8_t* arrival, int size)
{
    m_Frames.add(arrival, size, [this](const ReplyFrame& frame) {
        dispatchFrame(frame.kind, frame.argument);
        // A handler that closed the port has ended this job (or left it to
        // the watchdog); frames behind it belong to nothing.
        return m_Comm.isOpen();
    });
    // The boot ROM's chatter before the handshake is no reply.
    if (m_app.m_bFirstStagePending) {
        m_Frames.forgetDrops();
        return;
    }
    if (m_Frames.droppedSinceFrame() > FloodLimit && m_Comm.isOpen())
        failJob(QString::fromLatin1(Stage::BoardFloodText).arg(m_Frames.droppedSinceFrame()));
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
    if (!belongsToMode(command)) {
        failJob(QString::fromLatin1(Stage::CommandOutOfModeText).arg(QChar(command), jobName()));
        return;
    }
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

bool CDisposalThread::belongsToMode(std::uint8_t command) const
{
    // A dump's data would go to no file in another mode, and a download's
    // length would send an earlier job's image.
    switch (command) {
    case 'G': return m_pParams->workMode == std::uint8_t(WorkMode::Dump);
    case 'D': return m_pParams->workMode == std::uint8_t(WorkMode::Download);
    default: return true;
    }
}

QString CDisposalThread::jobName() const
{
    switch (m_pParams->workMode) {
    case std::uint8_t(WorkMode::Download): return QStringLiteral("a download");
    case std::uint8_t(WorkMode::Erase): return QStringLiteral("an erase");
    case std::uint8_t(WorkMode::Dump): return QStringLiteral("a dump");
    default: return QStringLiteral("mode %1").arg(m_pParams->workMode);
    }
}

void CDisposalThread::onProgressFrame(std::uint8_t argument)
{
    postSubProgress(Progress::PhaseSubPercent(argument));
    if (const std::optional<int> main =
            Progress::PhaseMainPercent(m_pParams->workMode, m_nMainBase, argument))
        postMainProgress(*main);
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
