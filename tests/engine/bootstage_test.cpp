// The boot stage for each chip family: the answer to the boot ROM, the
// first-stage block with its parameter record, the DRAM image, the switch
// to 115200 baud and the hardware check.
#include "chipimages.h"
#include "distinctoptions.h"
#include "engine/images/targetimages.h"
#include "enginefixture.h"
#include "options/optioncatalog.h"

#include <QCoreApplication>

#include <chrono>

namespace {

struct Family
{
    const char* name;
    std::uint8_t chipCode;
    quint16 xtalKHz;
    int bootSpeed; // baud
    // The engine's answer to an arrival from the boot ROM, whether or not the arrival holds an
    // 'X'.
    char syncByte;
    QByteArray announcement; // sent before the first-stage block
    DramImageId dram;
    // Sent after the board's 'B' frame. For image A it is 00 4B 00, and 0x4B00 is that image's
    // 19200 bytes.
    QByteArray lengthMessage;
    // In these rows it is the XOR of the three length bytes, for example 0x0C ^ 0x44 ^ 0x00 =
    // 0x48. The board reports it in its 'v' frame, and the engine sends it back after the 'A'
    // frame.
    std::uint8_t checkValue;
    const char* record; // the 28 record bytes of BootParams in hex, field by field
};

const Family Families[] = {
    {"TQ205",
     5,
     13500,
     57600,
     0x18,
     {},
     DramImageId::A,
     QByteArray("\x00\x4B\x00", 3),
     0x4B,
     "00 05 34bc 21 32 43 00 00030000 00120000 00 54 0000 11223344 55667788"},
    {"TQ433", 33, 27000, 115200, 0x59, QByteArray("\x00\x00\x02\x00", 4), DramImageId::A,
     QByteArray("\x00\x4B\x00", 3), 0x4B,
     "00 21 6978 21 32 43 00 00030000 00120000 00 54 0000 11223344 55667788"},
    {"TQ432", 32, 4000, 9600, 0x59, QByteArray("\x00\x00\x02\x00", 4), DramImageId::B,
     QByteArray("\x0C\x44\x00", 3), 0x48,
     "00 20 0fa0 21 32 43 00 00030000 00120000 00 54 0000 11223344 55667788"},
    {"TQ664", 64, 8000, 38400, 0x59, QByteArray("\x00\x02\x00\x00", 4), DramImageId::C,
     QByteArray("\x88\xF1\x00", 3), 0x79,
     "00 40 401f 21 32 43 00 00000300 00001200 00 54 0000 44332211 88776655"},
    {"TQ667", 67, 16000, 57600, 0x59, QByteArray("\x00\x02\x00\x00", 4), DramImageId::C,
     QByteArray("\x88\xF1\x00", 3), 0x79,
     "00 43 803e 21 32 43 00 00000300 00001200 00 54 0000 44332211 88776655"},
};

// The spaces set the fields of a record apart for the reader and are removed before decoding.
QByteArray FromSpacedHex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Family.
void PrintTo(const Family& family, std::ostream* out)
{
    *out << family.name;
}

// The result is a copy, so it does not depend on the life of the image data.
QByteArray Bytes(const ImageBytes& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data), qsizetype(image.size));
}

TargetParams BootParams(std::uint8_t chipCode, quint16 xtalKHz)
{
    // The engine passes the option bytes on unchanged: distinct ones show
    // one written to the place of another.
    TargetParams params = WithDistinctOptions(JobParams(WorkMode::Download, chipCode));
    params.xtalKHz = xtalKHz;
    params.sectionStart = 0x00030000;
    params.sectionSize = 0x00120000;
    return params;
}

// The first-stage block as the target takes it: the image at offset 0,
// zeros up to the record at 2016, the record, zeros behind it.
void ExpectFirstStageBlock(const QByteArray& block, const QByteArray& image, const QByteArray& record,
                           const std::string& imageName)
{
    ASSERT_EQ(block.size(), 2048);
    EXPECT_TRUE(block.left(image.size()) == image) << "not the bytes of " << imageName;
    EXPECT_EQ(block.mid(image.size(), 2016 - image.size()), QByteArray(2016 - image.size(), '\0'));
    EXPECT_EQ(block.mid(2016, 28).toHex(' '), record.toHex(' '));
    EXPECT_EQ(block.mid(2044), QByteArray(4, '\0'));
}

} // namespace

class BootStageTest : public EngineTest, public ::testing::WithParamInterface<Family>
{
};

TEST_P(BootStageTest, BringsTheDramProgramUp)
{
    const Family& family = GetParam();
    const TargetParams params = BootParams(family.chipCode, family.xtalKHz);
    startJob(params, family.xtalKHz, /*bootRomPending=*/true);
    EXPECT_EQ(board->lineSpeed(), family.bootSpeed);

    // Signs of life from the boot ROM, 'X' among them but in an arrival of
    // eight bytes: answered with the sync byte, nothing more.
    board->write("ROMXROMX");
    EXPECT_EQ(board->take(1), QByteArray(1, family.syncByte));
    board->write("..");
    EXPECT_EQ(board->take(1), QByteArray(1, family.syncByte));

    // A short arrival with 'X': the sync byte, the announcement word where
    // the family has one, and the first-stage block.
    board->write("aXb");
    EXPECT_EQ(board->take(1), QByteArray(1, family.syncByte));
    EXPECT_EQ(board->take(int(family.announcement.size())), family.announcement);
    ASSERT_NO_FATAL_FAILURE(ExpectFirstStageBlock(board->take(2048), Bytes(FirstStageImage(family.chipCode)),
                                                  FromSpacedHex(family.record),
                                                  std::string("the first-stage image of ") + family.name));
    ASSERT_TRUE(recorder.waitFor("status U Send bootload bin"));
    EXPECT_EQ(app.m_bFirstStagePending, 0);

    sendFrameAndWait('c', 'B', "status B Send DRAM bin length");
    EXPECT_EQ(board->take(3), family.lengthMessage);

    const QByteArray dram = Bytes(DramImage(family.dram));
    sendFrameAndWait('v', family.checkValue, "main 0");
    EXPECT_EQ(board->take(int(dram.size())), dram);

    sendFrameAndWait('c', 'A', "status A Run bootload");
    EXPECT_EQ(board->take(1), QByteArray(1, char(family.checkValue)));
    EXPECT_EQ(board->lineSpeed(), 115200);

    sendFrameAndWait('c', 'V', "status V Check hardware infomation...");
    EXPECT_EQ(board->take(8), QByteArray(8, '\0'));

    EXPECT_EQ(recorder.reports(),
              (QStringList{"status U Send bootload bin", "status B Send DRAM bin length",
                           "status S Send DRAM bin", QStringLiteral("timer-on %1").arg(dram.size()), "main 0",
                           "status A Run bootload", "status V Check hardware infomation..."}));
}

// The chip's name becomes the last part of the test name, so it may hold only letters, digits and
// underscores and must not repeat.
INSTANTIATE_TEST_SUITE_P(Families, BootStageTest, ::testing::ValuesIn(Families),
                         [](const auto& info) { return std::string(info.param.name); });

class HardwareCheckTest : public EngineTest
{
};

TEST_F(HardwareCheckTest, OnlyChipZeroAtSection0x30000SendsTheImageHeader)
{
    struct Case
    {
        std::uint8_t chipCode;
        std::uint32_t sectionStart;
        bool headerSent;
    };
    // The first case meets both conditions, and the other two miss one each: the section start,
    // then the chip code.
    const Case cases[] = {{0, 0x30000, true}, {0, 0x10000, false}, {5, 0x30000, false}};
    const ImageHeader header = {'Q', 'V', 'H', 'D', 1, 2, 3, 4};
    for (const Case& c : cases) {
        // The code is cast to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << int(c.chipCode) << " " << c.sectionStart);
        // Set again for each case, because a check that does not send the header clears it.
        app.setImageHeader(header);
        TargetParams params = JobParams(WorkMode::Download, c.chipCode);
        params.sectionStart = c.sectionStart;
        startJob(params);
        sendFrameAndWait('c', 'V', "status V Check hardware infomation...");
        const QByteArray expected =
            c.headerSent ? QByteArray(reinterpret_cast<const char*>(header.data()), 8) : QByteArray(8, '\0');
        EXPECT_EQ(board->take(8), expected);
        // A header that was sent stays stored; otherwise the stored one has been reset to its
        // empty state.
        EXPECT_EQ(app.imageHeader(), c.headerSent ? header : ImageHeader{});
        recorder.clear();
    }
}

TEST_F(HardwareCheckTest, ARejectionEndsTheJobWithoutABox)
{
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'P', "beep");
    // The empty call returns once the engine thread has got to it, and processEvents then delivers
    // what that thread has queued. A box shown late would therefore be in the list compared below.
    onEngineThread([] {});
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.reports(), jobEnd('P', "Invalid bin file.The hardware version is incorrect."));
    EXPECT_FALSE(portIsOpen());
}

class DramTransferTest : public EngineTest
{
};

TEST_F(DramTransferTest, AWrongCheckValueShowsSendDataErrorAndClosesThePortWithoutAJobEnd)
{
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'B', "status B Send DRAM bin length");
    EXPECT_EQ(board->take(3), QByteArray("\x00\x4B\x00", 3));
    sendFrameAndWait('v', 0x4C, "main 0");
    EXPECT_EQ(recorder.reports(), (QStringList{"status B Send DRAM bin length", "status S Send DRAM bin",
                                               "box send-data-error|Send data error!", "main 0"}));
    EXPECT_FALSE(portIsOpen());
}

// The first-stage block of every chip of the catalogue: the bytes of the
// chip's own data file at offset 0, zeros up to the record, the record in
// the family's byte order, zeros behind it.
class FirstStageBlockTest : public EngineTest
{
};

TEST_F(FirstStageBlockTest, OfEveryChipCarriesItsImageFileAndTheRecord)
{
    // BootParams at 27 MHz, with the chip code at offset 1 left open.
    const QByteArray bigEndianRecord =
        FromSpacedHex("00 00 6978 21 32 43 00 00030000 00120000 00 54 0000 11223344 55667788");
    const QByteArray littleEndianRecord =
        FromSpacedHex("00 00 7869 21 32 43 00 00000300 00001200 00 54 0000 44332211 88776655");
    for (const ChipImageFiles& chip : ChipImageTable) {
        SCOPED_TRACE(chip.model);
        const QByteArray image = ImageFileBytes(chip.firstStageFile);
        ASSERT_EQ(image.size(), chip.firstStageSize);
        QByteArray announcement;
        QByteArray record = chip.code < 64 ? bigEndianRecord : littleEndianRecord;
        record[1] = char(chip.code);
        if (chip.code >= 64)
            announcement = QByteArray("\x00\x02\x00\x00", 4);
        else if (chip.code >= 32)
            announcement = QByteArray("\x00\x00\x02\x00", 4);

        startJob(BootParams(chip.code, 27000), 27000, /*bootRomPending=*/true);
        board->write("X");
        EXPECT_EQ(board->take(1), QByteArray(1, chip.code < 32 ? 0x18 : 0x59));
        EXPECT_EQ(board->take(int(announcement.size())), announcement);
        ASSERT_NO_FATAL_FAILURE(ExpectFirstStageBlock(board->take(2048), image, record, chip.firstStageFile));
        ASSERT_TRUE(recorder.waitFor("status U Send bootload bin"));
        recorder.clear();
    }
}

// How the engine tells the boot ROM's chatter from the DRAM program's
// frames while the handshake is pending.
class BootRomTest : public EngineTest
{
};

TEST_F(BootRomTest, AnArrivalShorterThanEightBytesWithXCompletesTheHandshake)
{
    // Arrivals of one, three and seven bytes: seven is the longest that still completes the
    // handshake, and the place of the 'X' does not matter.
    for (const QByteArray& arrival : {QByteArray("X"), QByteArray("aXb"), QByteArray("ROMROMX")}) {
        SCOPED_TRACE(arrival.toStdString());
        startJob(JobParams(WorkMode::Download), 27000, /*bootRomPending=*/true);
        board->write(arrival);
        EXPECT_EQ(board->take(1), QByteArray(1, 0x18));
        EXPECT_EQ(board->take(2048).size(), 2048);
        ASSERT_TRUE(recorder.waitFor("status U Send bootload bin"));
        EXPECT_EQ(app.m_bFirstStagePending, 0);
        recorder.clear();
    }
}

TEST_F(BootRomTest, AnArrivalOfEightBytesWithXPassesItsFrameOn)
{
    startJob(JobParams(WorkMode::Download), 27000, /*bootRomPending=*/true);
    // Four letters and a frame of four bytes make exactly eight. The 'X' then no longer counts as
    // the handshake, and the frame is acted on.
    board->write(QByteArray("ROMX") + Frame('c', 'B'));
    EXPECT_EQ(board->take(1), QByteArray(1, 0x18));
    ASSERT_TRUE(recorder.waitFor("status B Send DRAM bin length"));
    EXPECT_EQ(board->take(3), QByteArray("\x00\x4B\x00", 3));
    // The handshake is still open: no first-stage block has been sent, although the frame was
    // answered.
    EXPECT_EQ(app.m_bFirstStagePending, 1);
    EXPECT_EQ(recorder.letters(), QStringList{"status B"});
}

TEST_F(BootRomTest, FramesThatArriveWhileTheHandshakeIsPendingAreDispatched)
{
    startJob(JobParams(WorkMode::Erase), 27000, /*bootRomPending=*/true);
    // This arrival is shorter than eight bytes but holds no 'X', so it gets the sync byte and its
    // frame is dispatched without completing the handshake.
    board->write(Frame('c', 'H'));
    EXPECT_EQ(board->take(1), QByteArray(1, 0x18));
    ASSERT_TRUE(recorder.waitFor("main 33"));
    EXPECT_EQ(app.m_bFirstStagePending, 1);
    EXPECT_EQ(recorder.letters(), (QStringList{"status H", "main 33"}));
}

TEST_F(BootRomTest, BytesBehindTheXAreDroppedEvenWhenOneWouldStartAFrame)
{
    startJob(JobParams(WorkMode::Download), 27000, /*bootRomPending=*/true);
    // The length is given because the bytes begin with a zero, at which a plain C string would
    // end. 0xFE is the byte that opens a frame.
    board->write(QByteArray("\x00X\xFE", 3));
    EXPECT_EQ(board->take(1), QByteArray(1, 0x18));
    EXPECT_EQ(board->take(2048).size(), 2048);
    ASSERT_TRUE(recorder.waitFor("status U Send bootload bin"));

    // Had the 0xFE been kept, these bytes would complete a 'B' frame.
    board->write(QByteArray("cB\xFF", 3) + Frame('c', 'F'));
    ASSERT_TRUE(recorder.waitFor("status F The data in flash moved to DRAM..."));
    EXPECT_EQ(recorder.letters(), (QStringList{"status U", "status F"}));
    // A 'B' frame would have been answered with the three length bytes, so silence confirms that
    // it was never recognised.
    EXPECT_EQ(board->takeAll(), QByteArray());
}

// The pauses that give the target time, as lower bounds: a reply never
// comes sooner than the pause after the frame that asked for it.
TEST_F(DramTransferTest, TheProtocolsPausesComeBeforeTheReplies)
{
    using Clock = std::chrono::steady_clock;
    // Counted in whole milliseconds and rounded down, so a pause is never made to look longer than
    // it was.
    const auto msSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    // Set before the job starts, and long enough to stand out clearly from the 10 and 50 ms of the
    // other pauses.
    app.m_nInitTimeMS = 400;
    startJob(JobParams(WorkMode::Download));

    // The clock is read before the frame is written, so the measured span contains the whole
    // pause. A slow machine only makes it longer, which a lower bound tolerates.
    Clock::time_point asked = Clock::now();
    board->write(Frame('c', 'B'));
    EXPECT_EQ(board->take(3), QByteArray("\x00\x4B\x00", 3));
    EXPECT_GE(msSince(asked), 10) << "the DRAM program's length";

    asked = Clock::now();
    board->write(Frame('v', 0x4B));
    // Just the first byte is timed, since the pause comes before the image. The other 19199 follow
    // below, 19200 or 0x4B00 in all.
    EXPECT_EQ(board->take(1).size(), 1);
    EXPECT_GE(msSince(asked), 50) << "the DRAM program";
    EXPECT_EQ(board->take(19199).size(), 19199);

    asked = Clock::now();
    board->write(Frame('c', 'A'));
    EXPECT_EQ(board->take(1), QByteArray("\x4B", 1));
    EXPECT_GE(msSince(asked), 400) << "the check byte, after InitTimeMS";

    asked = Clock::now();
    board->write(Frame('c', 'V'));
    EXPECT_EQ(board->take(8), QByteArray(8, '\0'));
    EXPECT_GE(msSince(asked), 10) << "the image header";
}
