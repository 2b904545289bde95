// Routing of arrivals, the reply-frame layer, the progress model and the
// end of a job.
#include "engine/disposalthread.h"
#include "engine/messages.h"
#include "enginefixture.h"

#include <QCoreApplication>

class FrameTest : public EngineTest
{
};

TEST_F(FrameTest, AnArrivalAnnouncedForAnotherPortIsIgnoredEvenWithBytesWaiting)
{
    startJob(JobParams(WorkMode::Download), 27000, /*bootRomPending=*/true);

    // Hold the engine until the boot ROM's 'X' waits in the port, then let
    // it handle a notification for another port and, right behind it, look
    // at the handshake flag that taking the 'X' would clear. The port's own
    // notification comes behind both.
    QSemaphore release;
    QMetaObject::invokeMethod(engine->worker(), HandedOverCall([&] { release.acquire(); }));
    scripted().holdNotices();
    board->write("X");
    ASSERT_TRUE(board->waitUntilHostCanRead(1));
    PostQueuedMessage(engine->worker(), WM_COM_RECEIVE, BoardPort + 1);
    int pendingAfterForeignNotification = -1;
    QMetaObject::invokeMethod(engine->worker(), HandedOverCall([&] {
                                  pendingAfterForeignNotification = app.m_bFirstStagePending;
                              }));
    scripted().releaseNotices();
    release.release();
    onEngineThread([] {});
    EXPECT_EQ(pendingAfterForeignNotification, 1);

    // The port's own notification then takes the 'X'.
    ASSERT_TRUE(recorder.waitFor("status U Send bootload bin"));
    EXPECT_EQ(app.m_bFirstStagePending, 0);
}

TEST_F(FrameTest, AFrameSplitOverTwoArrivalsIsDispatchedOnceTheSecondComes)
{
    startJob(JobParams(WorkMode::Download));
    board->write(Frame('c', 'F') + QByteArray("\xFE\x63", 2));
    ASSERT_TRUE(recorder.waitFor("status F The data in flash moved to DRAM..."));
    onEngineThread([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.letters(), QStringList{"status F"});

    board->write(QByteArray("\x48\xFF", 2)); // 'H', end byte
    // "main 50" is the last report that 'H' makes.
    ASSERT_TRUE(recorder.waitFor("main 50"));
    EXPECT_EQ(recorder.letters(), (QStringList{"status F", "status H", "main 50"}));
}

TEST_F(FrameTest, FramesOfOneArrivalAreDispatchedInOrderAndGarbageIsDropped)
{
    startJob(JobParams(WorkMode::Erase));
    board->write(QByteArray("\x01\x02garbage", 9) + Frame('c', 'H') + QByteArray("\x00\x11", 2) +
                 Frame('p', 64) + Frame('x', 1) + Frame('c', 'Z') + Frame('e', 'Q') + Frame('c', 'I'));
    ASSERT_TRUE(recorder.waitFor("main 66"));
    EXPECT_EQ(recorder.letters(),
              (QStringList{"status H", "main 33", "sub 50", "main 49", "status I", "main 66"}));
}

TEST_F(FrameTest, AFrameWithABadEndByteStopsParsingUntilTheNextArrival)
{
    startJob(JobParams(WorkMode::Download));
    // 'F' makes a report that shows that the arrival has been handled;
    // the bad frame stops the pass, so 'I' behind it waits.
    board->write(Frame('c', 'F') + QByteArray("\xFE\x63\x4F\x00", 4) + Frame('c', 'I'));
    ASSERT_TRUE(recorder.waitFor("status F The data in flash moved to DRAM..."));
    onEngineThread([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.letters(), QStringList{"status F"});

    board->write(Frame('c', 'H'));
    ASSERT_TRUE(recorder.waitFor("main 50"));
    EXPECT_EQ(recorder.letters(), (QStringList{"status F", "status I", "main 75", "status H", "main 50"}));
}

TEST_F(FrameTest, AFrameWithABadEndByteIsSkippedAsFourBytes)
{
    startJob(JobParams(WorkMode::Download));
    // Behind the bad frame's first byte lies another 0xFE: parsing must go
    // on four bytes further, not one, or "FE 'c' 'H' FF" would be a frame.
    board->write(Frame('c', 'F') + QByteArray("\xFE\x63\xFE\x63\x48\xFF", 6));
    ASSERT_TRUE(recorder.waitFor("status F The data in flash moved to DRAM..."));
    board->write(Frame('c', 'I'));
    ASSERT_TRUE(recorder.waitFor("main 75"));
    onEngineThread([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.letters(), (QStringList{"status F", "status I", "main 75"}));
}

TEST_F(FrameTest, AnArrivalThatDoesNotFitBehindUnparsedBytesKeepsTheNewestBytes)
{
    startJob(JobParams(WorkMode::Erase)); // its end frame needs no image
    // Frames with a bad end byte: each arrival gets past only one of them,
    // so the unparsed bytes pile up. Behind them come 102400 bytes of
    // valid progress frames, more than the frame buffer holds with the
    // backlog: the oldest bytes, the bad frames, must give way.
    QByteArray stuck = Frame('p', 64);
    for (int i = 0; i < 2560; ++i)
        stuck += QByteArray("\xFE\x70\x01\x00", 4);
    board->write(stuck);
    ASSERT_TRUE(recorder.waitFor("sub 50"));

    constexpr int ValidFrames = 25600;
    QByteArray valid;
    for (int i = 0; i < ValidFrames; ++i)
        valid += Frame('p', 0);
    board->write(valid);
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.reports().count("sub 0") == ValidFrames; }))
        << recorder.reports().count("sub 0");

    // The engine goes on as usual.
    sendFrameAndWait('c', 'O', "finished completed");
}

TEST_F(FrameTest, ProgressFramesFollowTheModelOfEachMode)
{
    struct Case
    {
        WorkMode mode;
        char phase; // the command that sets the base, 0 for none
        std::uint8_t argument;
        QStringList expected;
    };
    const Case cases[] = {
        {WorkMode::Download, 'H', 128, {"sub 100", "timer-off", "main 75"}},
        {WorkMode::Download, 'I', 128, {"sub 100", "timer-off", "main 100", "timer-off"}},
        {WorkMode::Download, 0, 64, {"sub 50", "main 12"}},
        {WorkMode::Erase, 'H', 64, {"sub 50", "main 49"}},
        {WorkMode::Erase, 'H', 128, {"sub 100", "timer-off", "main 66"}},
        {WorkMode::Erase, 'I', 128, {"sub 100", "timer-off", "main 99"}},
        {WorkMode::Dump, 'F', 128, {"sub 100", "timer-off", "main 25"}},
        {WorkMode::Dump, 'H', 128, {"sub 100", "timer-off", "main 25"}},
        {WorkMode::Download, 'I', 255, {"sub 199", "main 124"}},
        {WorkMode(3), 0, 128, {"sub 100", "timer-off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " phase " << (c.phase ? c.phase : '-')
                                        << " argument " << int(c.argument));
        startJob(JobParams(c.mode));
        if (c.phase) {
            board->write(Frame('c', c.phase));
            ASSERT_TRUE(recorder.waitUntil(
                [&] { return recorder.letters().contains(QStringLiteral("status %1").arg(c.phase)); }));
        }
        onEngineThread([] {});
        QCoreApplication::processEvents();
        const qsizetype before = recorder.reports().size();
        board->write(Frame('p', c.argument));
        ASSERT_TRUE(
            recorder.waitUntil([&] { return recorder.reports().size() >= before + c.expected.size(); }));
        onEngineThread([] {});
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.reports().mid(before), c.expected);
        recorder.clear();
    }
}

TEST_F(FrameTest, PhaseCommandsSetTheBaseByMode)
{
    struct Case
    {
        WorkMode mode;
        QStringList expected;
    };
    const Case cases[] = {
        {WorkMode::Download, {"status H", "main 50", "status I", "main 75"}},
        {WorkMode::Erase, {"status H", "main 33", "status I", "main 66"}},
        {WorkMode::Dump, {"status H", "status I"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        startJob(JobParams(c.mode));
        board->write(Frame('c', 'H') + Frame('c', 'I'));
        ASSERT_TRUE(
            recorder.waitFor(c.mode == WorkMode::Dump ? "status I Write Flash..." : c.expected.last()));
        onEngineThread([] {});
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.letters(), c.expected);
        recorder.clear();
    }
}

TEST_F(FrameTest, CommandOEndsTheJobWithTheFullSequence)
{
    startJob(JobParams(WorkMode::Erase)); // its end frame needs no image
    sendFrameAndWait('c', 'O', "beep");
    EXPECT_EQ(recorder.reports(), jobEnd('O', "Mission completed"));
    EXPECT_FALSE(portIsOpen());
}

TEST_F(FrameTest, TargetErrorsEndTheJobThenShowTheirTextInABox)
{
    struct Case
    {
        char letter;
        QString text;
    };
    const Case cases[] = {
        {'N', "Decompress file error"},
        {'M', "flash initialization error or flash memory does not exist!"},
        {'K', "Not enough memory space to decompress data!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        startJob(JobParams(WorkMode::Download));
        const QString box = QStringLiteral("box job-error|%1").arg(c.text);
        sendFrameAndWait('e', std::uint8_t(c.letter), box);
        EXPECT_EQ(recorder.reports(), jobEnd(c.letter, c.text) << box);
        EXPECT_FALSE(portIsOpen());
        recorder.clear();
    }
}

TEST_F(FrameTest, FramesBehindAJobEndInTheSameArrivalAreDropped)
{
    startJob(JobParams(WorkMode::Erase)); // its end frame needs no image
    board->write(Frame('c', 'O') + Frame('c', 'B'));
    ASSERT_TRUE(recorder.waitFor("beep"));
    onEngineThread([] {});
    QCoreApplication::processEvents();
    // A 'B' handled on the closed port would have failed its write and
    // ended the job a second time.
    EXPECT_EQ(recorder.reports(), jobEnd('O', "Mission completed"));
}

TEST_F(FrameTest, ABoardThatFloodsTheLineWhileTakingTheImageEndsTheJobAsAFlood)
{
    // The board takes the image slowly and sends garbage meanwhile: once the
    // image is out, the garbage is read and dropped as it comes, and the
    // job ends as the board's fault instead of going on for ever.
    prepareImage(QByteArray(25000, 'i'));
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'D', "status D Send data length");
    EXPECT_EQ(board->take(3), QByteArray("\xA8\x61\x00", 3));
    board->pauseReading();
    board->write(Frame('w', 0xC9));
    ASSERT_TRUE(recorder.waitFor("timer-on 25000"));
    for (int piece = 0; piece < 64; ++piece)
        board->write(QByteArray(16384, 'g'));
    board->resumeReading();
    expectHostError(QStringLiteral("The board floods the line: it sent "));
    EXPECT_TRUE(recorder.reports()
                    .filter("status E")
                    .first()
                    .endsWith(QLatin1String(" bytes without a reply among them. The job was stopped.")));
}

TEST_F(FrameTest, GarbageBetweenFramesIsNoFlood)
{
    startJob(JobParams(WorkMode::Erase));
    board->write(QByteArray(60000, 'g'));
    board->write(Frame('c', 'H'));
    board->write(QByteArray(60000, 'g'));
    board->write(Frame('c', 'I'));
    ASSERT_TRUE(recorder.waitFor("main 66"));
    onEngineThread([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.letters(), (QStringList{"status H", "main 33", "status I", "main 66"}));
    EXPECT_TRUE(portIsOpen());
}
