// Dump jobs: the commands 'F' and 'G', the reception of the section into
// the output file, its end, cancellation and file errors.
#include "enginefixture.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <thread>

namespace {

QByteArray Stream(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 29 + seed) & 0xFF);
    return bytes;
}

} // namespace

class DumpTest : public EngineTest
{
protected:
    QString dumpPath() const { return tempPath("section.bin"); }

    // Opens the output file as the front end does, starts the job and
    // brings it to the reception of data.
    void startReceiving(std::uint32_t sectionSize)
    {
        ASSERT_TRUE(app.m_fileDump.open(dumpPath()));
        app.m_bDumpCancelled = 0;
        TargetParams params = JobParams(WorkMode::Dump);
        params.sectionSize = sectionSize;
        startJob(params);
        sendFrameAndWait('c', 'F', "status F The data in flash moved to DRAM...");
        sendFrameAndWait('c', 'G', "main 25");
        // The target starts streaming on the first byte of the arrival
        // that carried 'G'.
        EXPECT_EQ(board->take(1), QByteArray("\xFE", 1));
        EXPECT_EQ(recorder.reports(), (QStringList{"status F The data in flash moved to DRAM...",
                                                   "status G Receive data...", "sub 0", "main 25"}));
        recorder.clear();
    }

    // What the front end does when the operator cancels a dump.
    void cancelAsTheFrontEndDoes()
    {
        app.m_bDumpCancelled = 1;
        app.m_bFirstStagePending = 0;
        engine->stopJob();
        app.m_fileDump.discard();
        onEngineThread([] {});
    }
};

TEST_F(DumpTest, ReceivesTheSectionAndEndsWhenItIsComplete)
{
    startReceiving(65536);

    // A pseudo-terminal hands the host at most 4096 bytes at a time, so the
    // arrivals here are 2048 bytes, each written once the previous one has
    // been taken. Progress is the share of the section received so far:
    // after 10240 bytes sub 15, main 36 (25 + 11.72).
    QByteArray stream;
    QStringList expected;
    for (int piece = 1; piece <= 30; ++piece) {
        const QByteArray bytes = Stream(2048, piece);
        stream += bytes;
        board->write(bytes);
        const std::int64_t received = 2048 * piece;
        expected << QStringLiteral("sub %1").arg(100 * received / 65536)
                 << QStringLiteral("main %1").arg(int(double(received) * 75 / 65536 + 25));
        ASSERT_TRUE(recorder.waitUntil([&] { return recorder.reports().size() == expected.size(); }))
            << piece;
    }
    EXPECT_EQ(recorder.reports(), expected);
    EXPECT_EQ(expected.mid(8, 2), (QStringList{"sub 15", "main 36"}));
    recorder.clear();

    // The last 4096 bytes come with more than the section holds: the excess
    // is dropped, and the first byte of the completing arrival goes back to
    // the target.
    board->write(QByteArray(6000, 'Z'));
    ASSERT_TRUE(recorder.waitFor("beep"));
    EXPECT_EQ(board->take(1), QByteArray("Z"));
    const QStringList reports = recorder.reports();
    EXPECT_EQ(reports.mid(reports.indexOf("status O Mission completed")), jobEnd('O', "Mission completed"));
    EXPECT_FALSE(app.m_fileDump.isOpen());
    EXPECT_FALSE(portIsOpen());
    EXPECT_EQ(readTestFile(dumpPath()), stream + QByteArray(4096, 'Z'));
}

TEST_F(DumpTest, AnArrivalThatEndsExactlyAtTheSectionsEndCompletesIt)
{
    startReceiving(4096);
    board->write(Stream(2048, 1));
    ASSERT_TRUE(recorder.waitFor("sub 50"));
    QByteArray last = Stream(2048, 2);
    last[0] = 'Q';
    board->write(last);
    ASSERT_TRUE(recorder.waitFor("beep")) << recorder.reports().join('\n').toStdString();
    EXPECT_EQ(board->take(1), QByteArray("Q"));
    EXPECT_EQ(readTestFile(dumpPath()), Stream(2048, 1) + last);
    EXPECT_FALSE(portIsOpen());
}

TEST_F(DumpTest, TheByteAfterGIsTheFirstByteOfItsArrival)
{
    ASSERT_TRUE(app.m_fileDump.open(dumpPath()));
    startJob(JobParams(WorkMode::Dump));
    // A stray byte opens the arrival; the frame behind it is 'G'.
    board->write(QByteArray("\x33", 1) + Frame('c', 'G'));
    ASSERT_TRUE(recorder.waitFor("main 25"));
    EXPECT_EQ(board->take(1), QByteArray("\x33", 1));
}

TEST_F(DumpTest, FramesBehindGInItsArrivalAreStillDispatched)
{
    ASSERT_TRUE(app.m_fileDump.open(dumpPath()));
    startJob(JobParams(WorkMode::Dump));
    board->write(Frame('c', 'G') + Frame('c', 'I'));
    ASSERT_TRUE(recorder.waitFor("status I Write Flash..."));
    EXPECT_EQ(board->take(1), QByteArray("\xFE", 1));
    // Later arrivals are data, frames or not.
    board->write(Frame('c', 'O'));
    ASSERT_TRUE(recorder.waitFor("sub 0") &&
                recorder.waitUntil([&] { return recorder.reports().count("sub 0") == 2; }));
    onEngineThread([] {});
    // They stream into the temporary file beside the dump's name.
    const QStringList parts = partFiles(tempPath(QString()));
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(readTestFile(tempPath(parts.front())), Frame('c', 'O'));
    app.m_fileDump.discard();
}

TEST_F(DumpTest, ASectionOfSizeZeroEndsWithTheFirstArrival)
{
    startReceiving(0);
    board->write("abc");
    ASSERT_TRUE(recorder.waitFor("beep"));
    EXPECT_EQ(board->take(1), QByteArray("a"));
    EXPECT_EQ(recorder.reports(), jobEnd('O', "Mission completed"));
    EXPECT_FALSE(app.m_fileDump.isOpen());
    EXPECT_EQ(readTestFile(dumpPath()), QByteArray());
}

TEST_F(DumpTest, AJobThatEndsBeforeTheDataLeavesNoFile)
{
    // The target's error, its rejection of the hardware, and an end that
    // comes before any data: the job is over, and no file stands for it.
    // (An end frame before the section is no completed dump.)
    for (const QByteArray& end : {Frame('e', 'M'), Frame('c', 'P'), Frame('c', 'O')}) {
        SCOPED_TRACE(end.toHex().toStdString());
        ASSERT_TRUE(app.m_fileDump.open(dumpPath()));
        app.m_bDumpCancelled = 0;
        startJob(JobParams(WorkMode::Dump));
        sendFrameAndWait('c', 'F', "status F The data in flash moved to DRAM...");
        board->write(end);
        ASSERT_TRUE(recorder.waitFor("beep"));
        onEngineThread([] {});
        EXPECT_FALSE(recorder.reports().contains("status O Mission completed"));
        EXPECT_FALSE(app.m_fileDump.isOpen());
        EXPECT_FALSE(QFile::exists(dumpPath()));
        EXPECT_TRUE(partFiles(tempPath(QString())).isEmpty());
        recorder.clear();
    }
}

TEST_F(DumpTest, ACancelledDumpLeavesTheEarlierFileAsItWas)
{
    writeTestFile(dumpPath(), "an earlier dump");
    startReceiving(65536);
    const QByteArray first = Stream(2048, 1);
    board->write(first);
    ASSERT_TRUE(recorder.waitFor("main 27"));

    cancelAsTheFrontEndDoes();
    EXPECT_FALSE(app.m_fileDump.isOpen());
    EXPECT_FALSE(portIsOpen());
    EXPECT_EQ(readTestFile(dumpPath()), QByteArray("an earlier dump"));
    EXPECT_TRUE(partFiles(tempPath(QString())).isEmpty());
    // Nothing ends the job a second time or complains about the file.
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.reports(), (QStringList{"sub 3", "main 27"}));

    // The next job speaks frames again.
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'H', "status H Eraser Flash...");
}

TEST_F(DumpTest, AStopWithoutACancelLeavesTheFileAlone)
{
    startReceiving(65536);
    board->write(Stream(100, 1));
    ASSERT_TRUE(recorder.waitFor("sub 0"));

    engine->stopJob();
    onEngineThread([] {});
    EXPECT_TRUE(app.m_fileDump.isOpen());
    EXPECT_FALSE(portIsOpen());

    // A new job does not start in the receiving state.
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'H', "status H Eraser Flash...");
    app.m_fileDump.discard();
    EXPECT_FALSE(QFile::exists(dumpPath()));
}

TEST_F(DumpTest, AFileDiscardedByTheFrontEndWhileDataStreamInLeavesNothing)
{
    startReceiving(0x7FFFFFFF);
    const QByteArray stream = Stream(4 * 1024 * 1024, 5);
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread target([&] {
        for (qsizetype sent = 0; sent < stream.size() && !stop; sent += 4096)
            board->write(stream.mid(sent, 4096));
        done = true;
    });
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.reports().size() >= 20; }));
    // The cancel discards the file while the engine is writing arrivals.
    app.m_bDumpCancelled = 1;
    app.m_fileDump.discard();
    engine->stopJob();
    onEngineThread([] {});
    stop = true;
    while (!done)
        board->discardHostInput(); // nobody reads the line any more
    target.join();

    EXPECT_FALSE(QFile::exists(dumpPath()));
    EXPECT_TRUE(partFiles(tempPath(QString())).isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.reports().filter("box").isEmpty())
        << recorder.reports().filter("box").join('\n').toStdString();
    EXPECT_TRUE(recorder.reports().filter(QStringLiteral("finished")).isEmpty());
}
