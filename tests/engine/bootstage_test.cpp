// The boot stage for each chip family: the answer to the boot ROM, the
// first-stage block with its parameter record, the DRAM image, the switch
// to 115200 baud and the hardware check.
#include "engine/images/targetimages.h"
#include "enginefixture.h"
#include "options/optioncatalog.h"
#include "platform/portdirectory.h"

#include <QCoreApplication>

namespace {

struct Family
{
    const char* name;
    std::uint8_t chipCode;
    quint16 xtalKHz;
    speed_t bootSpeed;
    char syncByte;
    QByteArray announcement; // sent before the first-stage block
    bool bigEndianRecord;
    DramImageId dram;
    QByteArray lengthMessage;
    std::uint8_t checkValue;
};

const Family Families[] = {
    {"TQ205", 5, 13500, B57600, 0x18, {}, true, DramImageId::A, QByteArray("\x00\x4B\x00", 3), 0x4B},
    {"TQ433", 33, 27000, B115200, 0x59, QByteArray("\x00\x00\x02\x00", 4), true, DramImageId::A,
     QByteArray("\x00\x4B\x00", 3), 0x4B},
    {"TQ432", 32, 4000, B9600, 0x59, QByteArray("\x00\x00\x02\x00", 4), true, DramImageId::B,
     QByteArray("\x0C\x44\x00", 3), 0x48},
    {"TQ664", 64, 8000, B38400, 0x59, QByteArray("\x00\x02\x00\x00", 4), false, DramImageId::C,
     QByteArray("\x88\xF1\x00", 3), 0x79},
    {"TQ667", 67, 16000, B57600, 0x59, QByteArray("\x00\x02\x00\x00", 4), false, DramImageId::C,
     QByteArray("\x88\xF1\x00", 3), 0x79},
};

void PrintTo(const Family& family, std::ostream* out)
{
    *out << family.name;
}

QByteArray Bytes(const ImageBytes& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data), qsizetype(image.size));
}

TargetParams BootParams(std::uint8_t chipCode, quint16 xtalKHz)
{
    TargetParams params = JobParams(WorkMode::Download, chipCode);
    params.xtalKHz = xtalKHz;
    params.sectionStart = 0x00030000;
    params.sectionSize = 0x00120000;
    params.flashIf = 1;
    params.memType = 1;
    params.memSize = 2;
    params.sdramMode = 1;
    params.protectedStart = 0x11223344;
    params.protectedLen = 0x55667788;
    return params;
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
    EXPECT_EQ(board->outputSpeed(), family.bootSpeed);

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
    const QByteArray block = board->take(2048);
    ASSERT_EQ(block.size(), 2048);
    const QByteArray image = Bytes(FirstStageImage(family.chipCode));
    EXPECT_EQ(block.left(image.size()), image);
    EXPECT_EQ(block.mid(image.size(), 2016 - image.size()), QByteArray(2016 - image.size(), '\0'));
    const TargetParamsBytes record = EncodeTargetParams(params, family.bigEndianRecord);
    EXPECT_EQ(block.mid(2016, 28), QByteArray(reinterpret_cast<const char*>(record.data()), 28));
    EXPECT_EQ(block.mid(2044), QByteArray(4, '\0'));
    ASSERT_TRUE(recorder.waitFor("status U Send bootload bin"));
    EXPECT_EQ(app.m_bFirstStagePending, 0);

    sendFrameAndWait('c', 'B', "status B Send DRAM bin length");
    EXPECT_EQ(board->take(3), family.lengthMessage);

    const QByteArray dram = Bytes(DramImage(family.dram));
    sendFrameAndWait('v', family.checkValue, "main 0");
    EXPECT_EQ(board->take(int(dram.size())), dram);

    sendFrameAndWait('c', 'A', "status A Run bootload");
    EXPECT_EQ(board->take(1), QByteArray(1, char(family.checkValue)));
    EXPECT_EQ(board->outputSpeed(), speed_t(B115200));

    sendFrameAndWait('c', 'V', "status V Check hardware infomation...");
    EXPECT_EQ(board->take(8), QByteArray(8, '\0'));

    EXPECT_EQ(recorder.reports(),
              (QStringList{"status U Send bootload bin", "status B Send DRAM bin length",
                           "status S Send DRAM bin", QStringLiteral("timer-on %1").arg(dram.size()), "main 0",
                           "status A Run bootload", "status V Check hardware infomation..."}));
}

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
    const Case cases[] = {{0, 0x30000, true}, {0, 0x10000, false}, {5, 0x30000, false}};
    const ImageHeader header = {'Q', 'V', 'H', 'D', 1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.chipCode) << " " << c.sectionStart);
        app.setImageHeader(header);
        TargetParams params = JobParams(WorkMode::Download, c.chipCode);
        params.sectionStart = c.sectionStart;
        startJob(params);
        sendFrameAndWait('c', 'V', "status V Check hardware infomation...");
        const QByteArray expected =
            c.headerSent ? QByteArray(reinterpret_cast<const char*>(header.data()), 8) : QByteArray(8, '\0');
        EXPECT_EQ(board->take(8), expected);
        EXPECT_EQ(app.imageHeader(), c.headerSent ? header : ImageHeader{});
        recorder.clear();
    }
}

TEST_F(HardwareCheckTest, ARejectionEndsTheJobWithoutABox)
{
    startJob(JobParams(WorkMode::Download));
    sendFrameAndWait('c', 'P', "beep");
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
                                               "box Error|Send data error!|warning", "main 0"}));
    EXPECT_FALSE(portIsOpen());
}

TEST_F(DramTransferTest, APortThatCannotBeReopenedAt115200EndsTheJobNamingIt)
{
    startJob(JobParams(WorkMode::Download));
    PortDirectory::mapForThisProcess(BoardPort, tempPath("no-such-device"));
    const QString box =
        QStringLiteral("box Error|COM7 (%1) cannot be opened: ").arg(tempPath("no-such-device"));
    board->write(Frame('c', 'A'));
    ASSERT_TRUE(recorder.waitUntil([&] { return !recorder.reports().filter(box).isEmpty(); }))
        << recorder.reports().join('\n').toStdString();
    const QStringList reports = recorder.letters();
    EXPECT_EQ(reports.mid(0, 7), (QStringList{"status A", "status E", "sub 100", "timer-off", "main 100",
                                              "timer-off", "finished"}));
    EXPECT_TRUE(reports.last().endsWith(QLatin1String("The job was stopped.|warning")))
        << reports.last().toStdString();
}
