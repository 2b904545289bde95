// The download transfer: the data length, the compressed image in chunks,
// and every way the image file can fail the job.
#include "engine/disposalthread.h"
#include "enginefixture.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <numeric>
#include <thread>

namespace {

// Multiplying by the odd 131 gives all 256 values in each block of 256 bytes, and i / 256 shifts
// every block by one more. A lost, repeated or swapped chunk therefore shows: the byte 10240
// places further on is 40 higher, modulo 256. The pattern repeats only after 65536 bytes.
QByteArray ImagePattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 256) & 0xFF);
    return bytes;
}

} // namespace

class DownloadTest : public EngineTest
{
};

TEST_F(DownloadTest, SendsTheLengthThenTheWholeImageInChunks)
{
    // The length goes out as three bytes, lowest first, and the target answers with their XOR. For
    // 25000, which is 0x61A8, these are A8 61 00, and 0xA8 ^ 0x61 ^ 0x00 gives 0xC9.
    struct Case
    {
        int size;
        // The explicit size of 3 is needed because a plain C string ends at its first zero byte;
        // the message for 20480 would come out empty.
        QByteArray lengthMessage;
        std::uint8_t checkValue;
    };
    // 25000: two chunks of 10240 and 4520; 20480: two chunks and an empty
    // last write; 5000: one write of its length.
    const Case cases[] = {
        {25000, QByteArray("\xA8\x61\x00", 3), 0xC9},
        {20480, QByteArray("\x00\x50\x00", 3), 0x50},
        {5000, QByteArray("\x88\x13\x00", 3), 0x9B},
    };
    // Each pass starts a new job although the one before got no end frame, so the later sizes also
    // show that no count or file position is carried over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray image = ImagePattern(c.size);
        prepareImage(image);
        startJob(JobParams(WorkMode::Download));

        sendFrameAndWait('c', 'D', "status D Send data length");
        EXPECT_EQ(board->take(3), c.lengthMessage);
        sendFrameAndWait('w', c.checkValue, "main 25");
        EXPECT_EQ(board->take(c.size), image);
        EXPECT_EQ(recorder.reports(), (QStringList{"status D Send data length", "status K Send data...",
                                                   QStringLiteral("timer-on %1").arg(c.size), "main 25"}));
        // The comparison above takes the whole list of reports, so the next size must begin with
        // an empty one.
        recorder.clear();
    }
}

TEST_F(DownloadTest, ALengthOfThreeNonZeroBytesIsSentAndCheckedWhole)
{
    // 0x012345 bytes: the third length byte is 0x01, and the check value
    // 0x45 ^ 0x23 ^ 0x01 needs all three.
    const QByteArray image = ImagePattern(0x012345);
    prepareImage(image);
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'D', "status D Send data length");
    EXPECT_EQ(board->take(3), QByteArray("\x45\x23\x01", 3));
    sendFrameAndWait('w', 0x67, "main 25");
    EXPECT_TRUE(board->take(image.size()) == image);
    EXPECT_EQ(recorder.reports(), (QStringList{"status D Send data length", "status K Send data...",
                                               "timer-on 74565", "main 25"}));
}

TEST_F(DownloadTest, AWrongCheckValueShowsSendDataErrorAndLeavesTheJobOpen)
{
    // The same image and length as in the passing case, but the target answers 0xC8 where 0xC9 is
    // right, so a single wrong bit has to be noticed.
    prepareImage(ImagePattern(25000));
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'D', "status D Send data length");
    EXPECT_EQ(board->take(3), QByteArray("\xA8\x61\x00", 3));
    sendFrameAndWait('w', 0xC8, "main 25");
    EXPECT_EQ(recorder.reports(), (QStringList{"status D Send data length", "status K Send data...",
                                               "box send-data-error|Send data error!", "main 25"}));
    EXPECT_FALSE(portIsOpen());
}

TEST_F(DownloadTest, TheLargestImageTheLengthMessageCarriesIsAnnounced)
{
    // 16777215 is 0xFFFFFF, the last value that fits in three bytes. The job is taken no further
    // than the length, so the content of the file does not matter.
    prepareSparseImage(16777215);
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'D', "status D Send data length");
    EXPECT_EQ(board->take(3), QByteArray("\xFF\xFF\xFF", 3));
}

TEST_F(DownloadTest, AnImageOf16MiBOrMoreIsRefusedBeforeItsLengthIsSent)
{
    // One byte more is 0x1000000, which needs a fourth byte; cut to three, it would be announced
    // as a length of zero.
    prepareSparseImage(16777216);
    startJob(JobParams(WorkMode::Download));
    board->write(Frame('c', 'D'));
    expectHostError(
        QStringLiteral("The compressed image %1 is 16777216 bytes long;").arg(shownPath(imagePath())));
}

TEST_F(DownloadTest, AnImageThatCannotBeOpenedEndsTheJobNamingTheFile)
{
    struct Case
    {
        bool directory; // a directory where the file should be; else nothing
        QString reason;
    };
    // The order matters: the missing file comes first because the second case creates a directory
    // at the same path, which would still be there afterwards.
    const Case cases[] = {{false, "%1 was not found."}, {true, "Access to %1 was denied."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        // A directory exists but cannot be read as a file. Unlike a file without read permission,
        // it also fails for a test run as root.
        if (c.directory) {
            ASSERT_TRUE(QDir().mkpath(imagePath()));
        }
        // Path and state are set by hand because there is no image to prepare: Ready lets the job
        // go past the wait for the preparation, so the failure comes from opening the file.
        app.setPackedImagePath(imagePath());
        app.setImageState(ImageState::Ready);
        startJob(JobParams(WorkMode::Download));
        board->write(Frame('c', 'D'));
        expectHostError(QStringLiteral("The compressed image cannot be read. ") +
                        c.reason.arg(shownPath(imagePath())));
        recorder.clear();
    }
}

TEST_F(DownloadTest, AnImageThatVanishesBeforeTheTransferEndsTheJobNamingIt)
{
    prepareImage(ImagePattern(25000));
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'D', "status D Send data length");
    EXPECT_EQ(board->take(3), QByteArray("\xA8\x61\x00", 3));
    // The length has already been taken from the file. On a POSIX system an open file outlives its
    // removal, so the error expected below also shows that the image is opened by its path for the
    // transfer.
    ASSERT_TRUE(QFile::remove(imagePath()));
    // 0xC9 is the right check value for 25000, so the job gets past the check and fails on the
    // file.
    board->write(Frame('w', 0xC9));
    expectHostError(
        QStringLiteral("The compressed image cannot be read. %1 was not found.").arg(shownPath(imagePath())));
}

TEST_F(DownloadTest, TheHardwareCheckWaitsForAnImageThatIsStillBeingPrepared)
{
    // The front end prepares the image while the board boots: the header
    // is known only once the preparation is over.
    app.setImageState(ImageState::Preparing);
    TargetParams params = JobParams(WorkMode::Download, 0);
    params.sectionStart = 0x30000;
    startJob(params);

    sendFrameAndWait('c', 'V', "status V Check hardware infomation...");
    const ImageHeader header = {1, 2, 3, 4, 5, 6, 7, 8};
    // The header must be in place before prepareImage ends the wait; the other way round, the
    // engine could answer with a header that is not set yet. Eight different values show any byte
    // that is missing or misplaced.
    app.setImageHeader(header);
    prepareImage(ImagePattern(25000));
    EXPECT_EQ(board->take(8), QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}

TEST_F(DownloadTest, TheDataLengthWaitsForAnImageThatIsStillBeingPrepared)
{
    // Only the path is known at first. The status for 'D' is reported while the image is still
    // being prepared, and the three bytes follow once the file exists.
    app.setPackedImagePath(imagePath());
    app.setImageState(ImageState::Preparing);
    startJob(JobParams(WorkMode::Download));

    // The file does not exist yet when the target asks for its length.
    sendFrameAndWait('c', 'D', "status D Send data length");
    prepareImage(ImagePattern(25000));
    EXPECT_EQ(board->take(3), QByteArray("\xA8\x61\x00", 3));
}

namespace {

// A preparation that failed ends the job at the first frame that needs the
// image, with the reason the preparation gave.
struct FailedPreparation
{
    const char* name;
    char frame; // the target's frame that asks for the image's header or length
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it, a parameter is printed as raw bytes, pointers included, which can differ
// from run to run.
void PrintTo(const FailedPreparation& failed, std::ostream* out)
{
    *out << failed.name;
}

// One row for each frame that needs the image: 'V' asks for its header, 'D' for its length.
const FailedPreparation FailedPreparations[] = {
    {"AtTheHardwareCheck", 'V', "Disk full while accessing /x/_downloadres.tmp."},
    {"AtTheDataLength", 'D', "Input file is empty."},
};

} // namespace

class FailedPreparationTest : public EngineTest, public ::testing::WithParamInterface<FailedPreparation>
{
};

TEST_P(FailedPreparationTest, EndsTheJobNamingTheImageAndTheReason)
{
    const FailedPreparation& failed = GetParam();
    app.setPackedImagePath(imagePath());
    app.setImageState(ImageState::Failed, QString::fromUtf8(failed.reason));
    startJob(JobParams(WorkMode::Download));
    board->write(Frame('c', failed.frame));
    // The path is filled in before the reason is appended, so a percent sign in the reason stays
    // as it is.
    expectHostError(
        QStringLiteral("The compressed image %1 could not be prepared. ").arg(shownPath(imagePath())) +
        QString::fromUtf8(failed.reason));
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Frames, FailedPreparationTest, ::testing::ValuesIn(FailedPreparations),
                         [](const auto& info) { return std::string(info.param.name); });

// With the same failed state, a download ends at 'V' (see AtTheHardwareCheck). An erase has no
// image: it answers with eight zero bytes and goes on.
TEST_F(DownloadTest, AnEraseIgnoresTheStateOfAnEarlierDownloadsImage)
{
    app.setImageState(ImageState::Failed, QStringLiteral("earlier"));
    startJob(JobParams(WorkMode::Erase));
    sendFrameAndWait('c', 'V', "status V Check hardware infomation...");
    EXPECT_EQ(board->take(8), QByteArray(8, '\0'));
    EXPECT_TRUE(portIsOpen());
}

TEST_F(DownloadTest, NoWriteHandsTheLineMoreThanOneOutputQueue)
{
    // A stop finds at most one output queue in flight: the DRAM program
    // (19200 bytes) and the image (25000) go out in writes of at most
    // 4096 bytes, none of them lost.
    const QByteArray image = ImagePattern(25000);
    prepareImage(image);
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'B', "status B Send DRAM bin length");
    sendFrameAndWait('v', 0x4B, "main 0");
    sendFrameAndWait('c', 'D', "status D Send data length");
    sendFrameAndWait('w', 0xC9, "main 25");
    // The order on the line is the DRAM length (3 bytes), the DRAM program (19200) and the image
    // length (3). These are taken first so that the image can be compared alone.
    EXPECT_EQ(board->take(3 + 19200 + 3).size(), 3 + 19200 + 3);
    EXPECT_EQ(board->take(image.size()), image);

    const QList<int> sizes = scripted().writeSizes();
    ASSERT_FALSE(sizes.isEmpty());
    // Equality, not just an upper limit: both blocks are larger than one queue, so a full write
    // must occur, and smaller pieces would fail here too.
    EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), CDisposalThread::OutputQueueSize);
    // The sizes must add up to 44206, so a write that is repeated or left out shows even when each
    // one keeps to the limit.
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), 3 + 19200 + 3 + 25000);
}

namespace {

// A board that says more than the job in hand allows: the job ends with a
// text that says what the board did, never with "Mission completed" or the
// dump file's error.
struct BoardOverstep
{
    const char* name;
    WorkMode mode;
    QByteArray before; // frames that bring the job to the point
    QByteArray frame;
    QString text;
};

void PrintTo(const BoardOverstep& overstep, std::ostream* out)
{
    *out << overstep.name;
}

// The first two rows send 'O' before any 'w', once after the header and once after the length. The
// others send a data command of one mode to a job of another, and the text names both the command
// and the job's mode.
const BoardOverstep BoardOversteps[] = {
    {"AnEndRightAfterTheHeader", WorkMode::Download, Frame('c', 'V'), Frame('c', 'O'),
     "The board ended the download before the image was sent whole. The job was stopped."},
    {"AnEndBetweenTheLengthAndTheImage", WorkMode::Download, Frame('c', 'D'), Frame('c', 'O'),
     "The board ended the download before the image was sent whole. The job was stopped."},
    {"ADumpsDataCommandInADownload", WorkMode::Download, Frame('c', 'V'), Frame('c', 'G'),
     "The board sent the command 'G', which has no place in a download. The job was stopped."},
    {"ADumpsDataCommandInAnErase", WorkMode::Erase, Frame('c', 'H'), Frame('c', 'G'),
     "The board sent the command 'G', which has no place in an erase. The job was stopped."},
    {"ADownloadsLengthCommandInAnErase", WorkMode::Erase, Frame('c', 'V'), Frame('c', 'D'),
     "The board sent the command 'D', which has no place in an erase. The job was stopped."},
    {"ADownloadsLengthCommandInADump", WorkMode::Dump, Frame('c', 'F'), Frame('c', 'D'),
     "The board sent the command 'D', which has no place in a dump. The job was stopped."},
};

} // namespace

class BoardOverstepTest : public EngineTest, public ::testing::WithParamInterface<BoardOverstep>
{
};

TEST_P(BoardOverstepTest, EndsTheJobSayingWhatTheBoardDid)
{
    const BoardOverstep& overstep = GetParam();
    // Prepared for every mode, so that the 'V' or 'D' of a download does not fail over a missing
    // image before the overstep is reached.
    prepareImage(ImagePattern(25000));
    startJob(JobParams(overstep.mode));
    board->write(overstep.before);
    // The opening frames differ from row to row, so any report serves as the sign that they were
    // handled. Only then does the offending frame follow, as an arrival of its own.
    ASSERT_TRUE(recorder.waitUntil([&] { return !recorder.reports().isEmpty(); }));
    board->write(overstep.frame);
    expectHostError(overstep.text);
    // Comparing the filtered list with a single entry also shows that the error status is reported
    // only once.
    EXPECT_EQ(recorder.reports().filter(QStringLiteral("status E")),
              QStringList{QStringLiteral("status E ") + overstep.text});
}

INSTANTIATE_TEST_SUITE_P(Frames, BoardOverstepTest, ::testing::ValuesIn(BoardOversteps),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the two early ends above: the same 'O' is a success once 'w' has been
// answered with the whole image.
TEST_F(DownloadTest, AnEndAfterTheWholeImageCompletesTheJob)
{
    const QByteArray image = ImagePattern(25000);
    prepareImage(image);
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'D', "status D Send data length");
    sendFrameAndWait('w', 0xC9, "main 25");
    // Taking the length and the image here makes sure that all 25003 bytes have reached the board
    // before it sends its end frame.
    EXPECT_EQ(board->take(3 + image.size()).size(), 3 + image.size());
    recorder.clear();
    sendFrameAndWait('c', 'O', "beep");
    EXPECT_EQ(recorder.reports(), jobEnd('O', "Mission completed"));
}
