// The engine's thread and its owner, the answer to a job start, and a port
// that disappears during a job.
#include "engine/disposalthread.h"
#include "platform/portdirectory.h"
#include "ptyengine.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

class EngineThreadTest : public PtyEngineTest
{
};

TEST_F(EngineThreadTest, RunsTheEngineOnItsOwnThreadUntilTheOwnerIsDestroyed)
{
    const Qt::HANDLE workerId = app.m_nWorkerThreadId;
    EXPECT_NE(workerId, nullptr);
    EXPECT_NE(workerId, QThread::currentThreadId());
    onEngineThread([&] {
        EXPECT_EQ(QThread::currentThreadId(), workerId);
        EXPECT_EQ(QThread::currentThread()->priority(), QThread::HighestPriority);
    });

    // A job is running when the owner goes: the thread ends, the port is
    // closed and the thread id is cleared before the destructor returns.
    startJob(JobParams(WorkMode::Download));
    EXPECT_EQ(pty().outputSpeed(), speed_t(B115200));
    engine.reset();
    EXPECT_EQ(app.m_nWorkerThreadId.load(), nullptr);
    EXPECT_EQ(pty().outputSpeed(), PtyBoard::IdleSpeed); // the port's own settings are back
}

TEST_F(EngineThreadTest, ThePortOpenOutcomeIsUnambiguousForEveryPortNumber)
{
    // The answer says whether the port opened, whatever the port's number;
    // its low byte alone would be 0xFF or 0 for some of them.
    struct Case
    {
        unsigned port;
        bool mapped;
        bool opened;
    };
    const Case cases[] = {
        {3, true, true},   {255, true, true},    {256, true, true},   {1024, true, true},
        {0, false, false}, {1025, false, false}, {200, false, false}, // no device behind it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        if (c.mapped)
            PortDirectory::mapForThisProcess(c.port, board->devicePath());
        app.m_Params = JobParams(WorkMode::Download);
        app.resetPortOpen();
        engine->startJob(12345, c.port); // an unknown crystal: 9600 baud
        ASSERT_TRUE(recorder.waitUntil([&] { return !recorder.portAnswers().isEmpty(); }));
        EXPECT_EQ(recorder.portAnswers(), (QList<ReportRecorder::PortAnswer>{{c.opened, qintptr(c.port)}}));
        onEngineThread([] {});
        QCoreApplication::processEvents();
        if (c.opened) {
            EXPECT_EQ(pty().outputSpeed(), speed_t(B9600));
            EXPECT_TRUE(recorder.reports().isEmpty());
            EXPECT_TRUE(app.portOpenError().isEmpty());
        } else {
            // The answer was posted before the box, whose owner may be the
            // very thread that waits for it.
            EXPECT_EQ(recorder.reports(), QStringList{"box cannot-open-port|Can't open port!"});
            EXPECT_EQ(recorder.portAnswersAtLastBox(), 1);
            // The reason names the port, for front ends that show more.
            EXPECT_TRUE(app.portOpenError().contains(QStringLiteral("COM%1").arg(c.port)))
                << app.portOpenError().toStdString();
        }
        engine->stopJob();
        recorder.clear();
    }
}

namespace {

enum class LossStage { WaitingForBootRom, AfterDataSent, WhileSendingData, ReceivingDump };

struct Loss
{
    const char* name;
    LossStage stage;
};

void PrintTo(const Loss& loss, std::ostream* out)
{
    *out << loss.name;
}

const Loss Losses[] = {
    {"WaitingForBootRom", LossStage::WaitingForBootRom},
    {"AfterDataSent", LossStage::AfterDataSent},
    {"WhileSendingData", LossStage::WhileSendingData},
    {"ReceivingDump", LossStage::ReceivingDump},
};

} // namespace

class PortLossTest : public PtyEngineTest, public ::testing::WithParamInterface<Loss>
{
protected:
    // Brings a download to the transfer of its data: 'D', then 'w'. With
    // a full line the board stops reading before the transfer.
    void sendData(int size, bool fullLine = false)
    {
        prepareImage(QByteArray(size, 'i'));
        startJob(JobParams(WorkMode::Download));
        sendFrameAndWait('c', 'D', "status D Send data length");
        const QByteArray length = board->take(3);
        ASSERT_EQ(length.size(), 3);
        if (fullLine)
            board->pauseReading();
        board->write(Frame('w', std::uint8_t(length[0] ^ length[1] ^ length[2])));
    }
};

TEST_P(PortLossTest, EndsTheJobAtOnceNamingThePortAndTheNextJobWorksOnceItIsBack)
{
    const QString device = board->devicePath();
    switch (GetParam().stage) {
    case LossStage::WaitingForBootRom:
        startJob(JobParams(WorkMode::Download), 27000, /*bootRomPending=*/true);
        break;
    case LossStage::AfterDataSent:
        // Stage 'K', where a window's watchdog does not run.
        sendData(25000);
        ASSERT_TRUE(recorder.waitFor("main 25"));
        EXPECT_EQ(board->take(25000).size(), 25000);
        break;
    case LossStage::WhileSendingData:
        // The line is full and the engine is blocked inside its write.
        sendData(400000, /*fullLine=*/true);
        ASSERT_TRUE(recorder.waitFor("timer-on 400000"));
        break;
    case LossStage::ReceivingDump: {
        ASSERT_TRUE(app.m_fileDump.open(tempPath("dump.bin")));
        TargetParams params = JobParams(WorkMode::Dump);
        params.sectionSize = 65536;
        startJob(params);
        sendFrameAndWait('c', 'G', "main 25");
        board->write("data");
        ASSERT_TRUE(recorder.waitFor("sub 0") &&
                    recorder.waitUntil([&] { return recorder.reports().count("sub 0") == 2; }));
        break;
    }
    }
    recorder.clear();

    board->unplug();
    expectHostError(
        QStringLiteral("COM7 (%1) has gone: the adapter was unplugged or the device was closed. The "
                       "job was stopped.")
            .arg(device));
    EXPECT_EQ(app.m_bFirstStagePending, 0);
    if (GetParam().stage == LossStage::ReceivingDump) {
        // A dump cut short never stands as the file.
        EXPECT_FALSE(app.m_fileDump.isOpen());
        EXPECT_FALSE(QFile::exists(tempPath("dump.bin")));
    }

    // The adapter is plugged in again under the same number.
    board = std::make_unique<PtyBoard>(BoardPort);
    recorder.clear();
    startJob(JobParams(WorkMode::Download), 27000, /*bootRomPending=*/true);
    board->write("X");
    ASSERT_TRUE(recorder.waitFor("status U Send bootload bin"));
    EXPECT_EQ(board->take(1 + 2048).size(), 1 + 2048);
}

INSTANTIATE_TEST_SUITE_P(Stages, PortLossTest, ::testing::ValuesIn(Losses),
                         [](const auto& info) { return std::string(info.param.name); });
