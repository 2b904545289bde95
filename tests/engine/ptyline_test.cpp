// The parts of a job that depend on the system's serial kit, on a board
// behind a pseudo-terminal: a reopen at 115200 baud that fails, and a line
// that takes nothing.
#include "platform/portdirectory.h"
#include "ptyengine.h"

class PtyLineTest : public PtyEngineTest
{
};

TEST_F(PtyLineTest, APortThatCannotBeReopenedAt115200EndsTheJobNamingIt)
{
    startJob(JobParams(WorkMode::Download));
    // The number is remapped only once the job has started, so it is the later reopen, not the
    // first open, that meets a path with no device.
    PortDirectory::mapForThisProcess(BoardPort, tempPath("no-such-device"));
    const QString box =
        QStringLiteral("box job-error|COM7 (%1) cannot be opened: ").arg(tempPath("no-such-device"));
    board->write(Frame('c', 'A'));
    ASSERT_TRUE(recorder.waitUntil([&] { return !recorder.reports().filter(box).isEmpty(); }))
        << recorder.reports().join('\n').toStdString();
    const QStringList reports = recorder.letters();
    // Only the first seven letters are compared in full. The last report is tested by its ending.
    EXPECT_EQ(reports.mid(0, 7), (QStringList{"status A", "status E", "sub 100", "timer-off", "main 100",
                                              "timer-off", "finished failed"}));
    EXPECT_TRUE(reports.last().endsWith(QLatin1String("The job was stopped.")))
        << reports.last().toStdString();
}

TEST_F(PtyLineTest, ALineThatTakesNothingEndsTheJobNamingThePort)
{
    prepareImage(QByteArray(200000, 'i'));
    startJob(JobParams(WorkMode::Download));
    // The shortened limit also appears in the expected error text, so the two values must change
    // together.
    setWriteStallLimitMs(200);
    sendFrameAndWait('c', 'D', "status D Send data length");
    const QByteArray length = board->take(3);
    ASSERT_EQ(length.size(), 3);
    // Reading stops before the length is confirmed, so the data that follows the confirmation
    // meets a line nobody drains.
    board->pauseReading();
    // The confirmation carries the XOR of the three length bytes: 0x01, 0x02 and 0x07 would give
    // 0x04.
    board->write(Frame('w', std::uint8_t(length[0] ^ length[1] ^ length[2])));
    expectHostError(QStringLiteral("COM7 (%1) accepted no data for 200 ms. The job was stopped.")
                        .arg(board->devicePath()));
}
