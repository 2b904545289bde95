// A dump whose file fails at the end: the data goes to storage before the
// job reports success, and a failure there is the job's file error.
#include "enginefixture.h"
#include "latefilefailure.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QFileInfo>

class DumpFinishTest : public EngineTest, public ::testing::WithParamInterface<LateFailure>
{
protected:
    void TearDown() override
    {
        SetLateFailure(LateFailure::None);
        EngineTest::TearDown();
    }

    // Brings a dump of a 4096-byte section to its last byte.
    void receiveWholeSection(const QString& path)
    {
        ASSERT_TRUE(app.m_fileDump.open(path)) << app.m_fileDump.errorString().toStdString();
        app.m_bDumpCancelled = 0;
        TargetParams params = JobParams(WorkMode::Dump);
        params.sectionSize = 4096;
        startJob(params);
        sendFrameAndWait('c', 'G', "main 25");
        EXPECT_EQ(board->take(1), QByteArray("\xFE", 1));
        recorder.clear();
        board->write(patternBytes(4096, 3));
    }
};

TEST_P(DumpFinishTest, ALateWriteFailureIsAFileErrorAndNeverMissionCompleted)
{
    SetLateFailure(GetParam());
    const QString path = tempPath(QStringLiteral("dump-%1.bin").arg(QLatin1String(LateFailureMarker)));
    writeTestFile(path, "an earlier dump");
    receiveWholeSection(path);
    expectHostError(QStringLiteral("The dump file could not be completed. A hardware I/O error was reported "
                                   "while accessing %1. The file is as it was before the dump.")
                        .arg(path));
    EXPECT_FALSE(app.m_fileDump.isOpen());
    // The earlier file was never given up for bytes that did not reach storage.
    EXPECT_EQ(readTestFile(path), QByteArray("an earlier dump"));
    EXPECT_TRUE(partFiles(QFileInfo(path).path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(AtSyncOrClose, DumpFinishTest,
                         ::testing::Values(LateFailure::AtSync, LateFailure::AtClose));

TEST_F(DumpFinishTest, AFileThatReachesItsStorageCompletesTheMission)
{
    // The same failure armed, but for another file: only the marked one fails.
    SetLateFailure(LateFailure::AtSync);
    const QString path = tempPath(QStringLiteral("dump.bin"));
    receiveWholeSection(path);
    ASSERT_TRUE(recorder.waitFor("beep"));
    onEngineThread([] {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.reports().contains(QStringLiteral("status O Mission completed")));
    EXPECT_FALSE(app.m_fileDump.isOpen());
    EXPECT_EQ(readTestFile(path), patternBytes(4096, 3));
}
