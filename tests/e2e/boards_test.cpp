// Boards beyond the first entries of every list: other crystals, so that
// the boot line speed differs from the DRAM program's, other hardware
// options, the configuration's protected range, the image header that only
// chip 0 with a section at 0x30000 receives, and the pause before the check
// byte on a paced line. The board checks the record, the line speeds, the
// header and the pauses against its own settings; TearDown fails a test in
// which it saw the host deviate.

#include "tests/e2e/clirunner.h"

#include "config/configfile.h"

#include <QFile>

namespace {

QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

struct BoardCase
{
    const char* chip;
    std::uint16_t xtalKHz;
    const char* xtalText;
    std::uint8_t flashIf, memType, memSize, sdramMode;
    const char* mode;
};

std::ostream& operator<<(std::ostream& out, const BoardCase& c)
{
    return out << c.chip << " " << c.xtalText << " " << c.mode;
}

// Each option differs from the others of its row where the lists allow,
// so that two options that trade places show.
const BoardCase BoardCases[] = {
    {"TQ213", 13500, "13.5 MHz", 2, 1, 3, 0, "download"},
    {"TQ432", 8000, "8 MHz", 1, 0, 2, 1, "dump"},
    {"TQ665B", 4000, "4 MHz", 1, 1, 2, 0, "erase"},
};

const char* const FlashIfTexts[] = {"Parallel Flash", "SPI Flash", "Nand Flash"};
const char* const MemTypeTexts[] = {"SDRAM", "DDRAM"};
const char* const MemSizeTexts[] = {"64Mbit", "128Mbit", "256Mbit", "512Mbit"};
const char* const SdramModeTexts[] = {"full-page", "burst"};

} // namespace

class OtherBoards : public EndToEndTest, public ::testing::WithParamInterface<BoardCase>
{
};

TEST_P(OtherBoards, RunTheirJobWithTheirCrystalAndOptions)
{
    const BoardCase& c = GetParam();
    const QByteArray before = randomBytes(0x200000, 21);
    writeFlash(before);
    BoardSetup board;
    board.chip = QLatin1String(c.chip);
    board.xtalKHz = c.xtalKHz;
    board.flashIf = c.flashIf;
    board.memType = c.memType;
    board.memSize = c.memSize;
    board.sdramMode = c.sdramMode;
    const QByteArray image = randomBytes(20000, 22);
    const QString input = writeFile(QStringLiteral("image.bin"), image);
    board.imageFile = input;
    startBoard(board);

    const QString mode = QLatin1String(c.mode);
    const QString output = path(QStringLiteral("dump.bin"));
    const CliResult run = runCli({"--port",       device(),
                                  "--chip",       c.chip,
                                  "--xtal",       c.xtalText,
                                  "--flash-if",   FlashIfTexts[c.flashIf],
                                  "--mem-type",   MemTypeTexts[c.memType],
                                  "--mem-size",   MemSizeTexts[c.memSize],
                                  "--sdram-mode", SdramModeTexts[c.sdramMode],
                                  "--mode",       mode,
                                  "--section",    Logo.name,
                                  "--file",       mode == "dump" ? output : input});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
    EXPECT_EQ(job.params.xtalKHz, c.xtalKHz);
    EXPECT_EQ(job.params.flashIf, c.flashIf);
    EXPECT_EQ(job.params.memType, c.memType);
    EXPECT_EQ(job.params.memSize, c.memSize);
    EXPECT_EQ(job.params.sdramMode, c.sdramMode);
    if (mode == "download")
        EXPECT_EQ(flash(Logo.start, Logo.size), image + erased(int(Logo.size) - image.size()));
    else if (mode == "erase")
        EXPECT_EQ(flash(Logo.start, Logo.size), erased(int(Logo.size)));
    else
        EXPECT_EQ(readTestFile(output), before.mid(Logo.start, Logo.size));
}

INSTANTIATE_TEST_SUITE_P(Crystals, OtherBoards, ::testing::ValuesIn(BoardCases));

TEST_F(EndToEndTest, TheConfigurationsProtectedRangeReachesTheBoard)
{
    // 0x134000 and 0x1000, in the decimal that [Config] takes.
    QByteArray text = readTestFile(configPath());
    text.replace(";ProtectedStart=0", "ProtectedStart=1261568");
    text.replace(";ProtectedLen=0", "ProtectedLen=4096");
    const QString config = writeFile(QStringLiteral("protected.ini"), text);
    const QByteArray before = randomBytes(0x200000, 23);
    writeFlash(before);
    startBoard(QStringLiteral("TQ205"));
    const QByteArray image = randomBytes(int(Logo.size), 24);
    const QString file = writeFile(QStringLiteral("image.bin"), image);

    const CliResult run = runCli({"--config", config, "--port", device(), "--chip", "TQ205", "--mode",
                                  "download", "--section", Logo.name, "--file", file});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const SimJobResult job = boardJob();
    EXPECT_EQ(job.params.protectedStart, 0x134000u);
    EXPECT_EQ(job.params.protectedLen, 0x1000u);
    // The board writes around the protected range.
    QByteArray expected = image;
    expected.replace(0x4000, 0x1000, before.mid(0x134000, 0x1000));
    EXPECT_EQ(flash(Logo.start, Logo.size), expected);
}

TEST_F(EndToEndTest, ChipZeroWithASectionAt0x30000SendsTheFilesHeader)
{
    // The built-in configuration with one more section, at 0x30000.
    QByteArray text = readTestFile(configPath());
    text.replace("SegNumber=9", "SegNumber=10");
    text.replace("Seg8=Key\r\n", "Seg8=Key\r\nSeg9=Loader\r\n");
    text.replace("[Config]\r\n", "[Loader]\r\nStartAddr=0x00030000\r\nSegSize=0x00010000\r\n[Config]\r\n");
    const QString config = writeFile(QStringLiteral("loader.ini"), text);
    QByteArray image = randomBytes(30000, 25);
    image.replace(0, 8, QByteArray("QVHD\x01\x02\x03\x04", 8));
    const QString file = writeFile(QStringLiteral("loader.bin"), image);
    makeOld(file);
    BoardSetup board;
    board.chip = QStringLiteral("TQ207V");
    board.imageFile = file;
    startBoard(board);

    const CliResult run = runCli({"--config", config, "--port", device(), "--chip", "TQ207V", "--mode",
                                  "download", "--section", "Loader", "--file", file});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
    EXPECT_EQ(job.params.sectionStart, 0x30000u);
    EXPECT_EQ(flash(0x30000, 0x10000), image + erased(0x10000 - image.size()));
}

// On a line at its real speed the board holds the host to the pause before
// the check byte, which the configuration's InitTimeMS sets.
TEST_F(EndToEndTest, APacedBoardGetsTheCheckByteAfterTheConfiguredPause)
{
    BoardSetup board;
    board.chip = QStringLiteral("TQ432"); // the shortest DRAM program
    board.paced = true;
    board.initTimeMs = 600;
    for (const int initTimeMs : {600, 150}) {
        SCOPED_TRACE(initTimeMs);
        QByteArray text = DefaultConfigText();
        text.replace("InitTimeMS=500", "InitTimeMS=" + QByteArray::number(initTimeMs));
        const QString config = writeFile(QStringLiteral("pause.ini"), text);
        startBoard(board);
        const CliResult run = runCli({"--config", config, "--port", device(), "--chip", "TQ432", "--mode",
                                      "erase", "--section", Logo.name});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList deviations = takeBoardDeviations();
        if (initTimeMs >= board.initTimeMs) {
            EXPECT_EQ(deviations, QStringList());
        } else {
            ASSERT_EQ(deviations.size(), 1) << deviations.join('\n').toStdString();
            EXPECT_TRUE(deviations[0].startsWith("job 1: run: the host sent the check byte "))
                << deviations[0].toStdString();
            EXPECT_TRUE(deviations[0].endsWith("at least 600 ms")) << deviations[0].toStdString();
        }
    }
}
