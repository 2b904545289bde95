// Whole jobs that succeed: what the board's flash holds afterwards is
// compared byte for byte with what the operator asked for.

#include "tests/e2e/clirunner.h"

#include "config/blockformat.h"
#include "platform/portdirectory.h"

#include <QFile>

namespace {

// The tests take erased flash to read as 0xFF, so this is the expected content of a section's
// unwritten tail and of a cleared section.
QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

// A 2 MiB whole flash image: the magic word first, then distinct bytes.
QByteArray wholeImage()
{
    QByteArray image = EndToEndTest::randomBytes(0x200000, 7);
    // Four bytes replace four, so the image keeps its size of 0x200000 and file offsets stay equal
    // to flash addresses.
    image.replace(0, 4, QByteArray::fromHex("AA55AA55"));
    return image;
}

// Fields not set here keep the defaults of BoardSetup.
BoardSetup boardKnowing(const QString& chip, const QString& imageFile)
{
    BoardSetup setup;
    setup.chip = chip;
    setup.imageFile = imageFile;
    return setup;
}

} // namespace

// The parameter is the chip name as it is handed to --chip; the board is set up with the same
// name.
class DownloadForEachFamily : public EndToEndTest, public ::testing::WithParamInterface<const char*>
{
};

// The board knows the operator's file, whose time lies long past: a plain
// file is copied whole and keeps that time in the gzip header, a section
// cut out of a whole image carries the time of the job.
TEST_P(DownloadForEachFamily, PlainFileLandsInTheSectionAndTheRestIsErased)
{
    const QString chip = QLatin1String(GetParam());
    // Firmware-like bytes that compress in part, so the compression settings show.
    const QByteArray image = patternBytes(100000, 1);
    const QString file = writeFile(QStringLiteral("image.bin"), image);
    // This has to follow writeFile, because writing the file would give it the present time again.
    makeOld(file);
    startBoard(boardKnowing(chip, file));

    const CliResult run = runCli({"--port", device(), "--chip", chip, "--mode", "download", "--section",
                                  MainCode.name, "--file", file});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Mission completed")));

    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
    EXPECT_EQ(job.mode(), SimMode::Download);
    // The whole section is compared: 100000 image bytes, then 0xFF up to MainCode.size. Bytes left
    // over behind the image would show as well as wrong ones inside it.
    EXPECT_EQ(flash(MainCode.start, MainCode.size), image + erased(int(MainCode.size) - image.size()));
}

TEST_P(DownloadForEachFamily, WholeFlashImageHasTheSectionCutOut)
{
    const QString chip = QLatin1String(GetParam());
    const QByteArray image = wholeImage();
    const QString file = writeFile(QStringLiteral("whole.bin"), image);
    makeOld(file);
    startBoard(boardKnowing(chip, file));

    const CliResult run = runCli(
        {"--port", device(), "--chip", chip, "--mode", "download", "--section", Logo.name, "--file", file});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    // The image is laid out like the flash, so the bytes expected at Logo.start are those at the
    // same offset of the file.
    EXPECT_EQ(flash(Logo.start, Logo.size), image.mid(Logo.start, Logo.size));
    // Nothing outside the section was touched.
    EXPECT_EQ(flash(0, Logo.start), erased(int(Logo.start)));
}

// Two tests run for four chips, which makes eight test runs.
INSTANTIATE_TEST_SUITE_P(Chips, DownloadForEachFamily, ::testing::Values("TQ205", "TQ432", "TQ433", "TQ664"));

TEST_F(EndToEndTest, EraseClearsOnlyTheSection)
{
    // Random contents make an erase that reaches beyond the section visible; on blank flash it
    // would go unnoticed.
    QByteArray before = randomBytes(0x200000, 3);
    writeFlash(before);
    startBoard(QStringLiteral("TQ667"));

    const CliResult run =
        runCli({"--port", device(), "--chip", "TQ667", "--mode", "erase", "--section", Logo.name});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    // Only the section's bytes are swapped for 0xFF and the length stays the same, so comparing
    // the full 2 MiB catches an erase that is too short, too long or misplaced.
    before.replace(Logo.start, Logo.size, erased(Logo.size));
    EXPECT_EQ(flash(0, 0x200000), before);
}

TEST_F(EndToEndTest, DumpWritesTheSectionIntoTheFile)
{
    const QByteArray contents = randomBytes(0x200000, 4);
    writeFlash(contents);
    startBoard(QStringLiteral("TQ201"));
    const QString output = path(QStringLiteral("dump.bin"));

    const CliResult run = runCli({"--port", device(), "--chip", "TQ201", "--mode", "dump", "--section",
                                  MainCode.name, "--file", output});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    // The comparison covers the length too: a file with bytes before or after the section fails.
    EXPECT_EQ(readTestFile(output), contents.mid(MainCode.start, MainCode.size));
}

TEST_F(EndToEndTest, PortPickedByItsComNameAndOptionsByPosition)
{
    startBoard(QStringLiteral("TQ664"));
    // The program runs as its own process and is given just "COM9", so it depends on this
    // registration to find the board's device.
    PortDirectory::registerPort(9, device());
    const QByteArray image = randomBytes(5000, 5);
    const QString file = writeFile(QStringLiteral("image.bin"), image);

    // Chip Type position 19 is the TQ664.
    const CliResult run =
        runCli({"--port", "COM9", "--chip", "19", "--mode", "0", "--section", "3", "--file", file});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean());
    // The board receives an address, not a name or a position, so this check is what ties section
    // position 3 to Logo.
    EXPECT_EQ(std::uint32_t(job.params.sectionStart), Logo.start);
    EXPECT_EQ(flash(Logo.start, image.size()), image);
}

TEST_F(EndToEndTest, TwoJobsInARowOnOneBoard)
{
    startBoard(QStringLiteral("TQ205"));
    const QByteArray first = randomBytes(3000, 8);
    // The second image is longer than the first, 4000 bytes against 3000, so it covers all that
    // the first job wrote and the final comparison sees just the second.
    const QByteArray second = randomBytes(4000, 9);
    for (const QByteArray& image : {first, second}) {
        // Both rounds use the same file name, so the second job has to pick up the new contents.
        const QString file = writeFile(QStringLiteral("image.bin"), image);
        const CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "download",
                                      "--section", Logo.name, "--file", file});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(boardJob().clean());
    }
    EXPECT_EQ(flash(Logo.start, second.size()), second);
}

TEST_F(EndToEndTest, ConfigurationComesFromTheBlockOfAConfiguredExecutable)
{
    // A copy of the program with a block appended, as the updater leaves it.
    const QString configured = path(QStringLiteral("configured-cli"));
    // The block goes into a copy, so the built program stays without one for the other tests.
    // QFile::copy fails if the target already exists.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVELL_CLI_PROGRAM), configured));
    // The spelling varies on purpose of the check below: Seg1 names "Apps" while its header is
    // [apps], and startaddr is in lower case with spaces around the equals sign. The section must
    // be found all the same.
    const QByteArray text =
        "[Main]\r\nSegNumber=2\r\nSeg0=Boot\r\nSeg1=Apps\r\n[Boot]\r\nStartAddr=0x00000000\r\n"
        "SegSize=0x00010000\r\n[apps]\r\nstartaddr = 0x00010000\r\nSegSize=0x001F0000\r\n";
    std::string block;
    // The size is taken before anything is appended, so it is the offset at which the block will
    // begin.
    ASSERT_TRUE(
        ConfigBlock::MakeBlock(text.toStdString(), std::uint64_t(QFileInfo(configured).size()), &block));
    {
        // The inner scope closes the file, and so flushes the block to disk, before the program
        // reads it.
        QFile file(configured);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(block.data(), qint64(block.size()));
    }

    const CliResult shown = runCli({"--show-config", "--config", configured});
    EXPECT_EQ(shown.exitCode, 0);
    // The text must come back as it was put in, with its CRLF line ends and uneven spacing, not
    // rebuilt from parsed values.
    EXPECT_EQ(shown.out.toLatin1(), text);

    const CliResult sections = runCli({"--list-sections", "--config", configured});
    // Positions count from 0, and the name is printed as Seg1 spells it, not as the [apps] header
    // does.
    EXPECT_EQ(sections.out,
              QLatin1String("0\tBoot\t0x00000000\t0x00010000\n1\tApps\t0x00010000\t0x001F0000\n"));
}

TEST_F(EndToEndTest, WithoutABlockTheBuiltInConfigurationApplies)
{
    const CliResult sections = runCli({"--list-sections", "--config", QStringLiteral(QUORVELL_CLI_PROGRAM)});
    EXPECT_EQ(sections.exitCode, 0);
    EXPECT_TRUE(sections.out.startsWith(QLatin1String("0\tAll\t0x00000000\t0x00200000\n1\tBootload\t")));
    // The last section ends with the flash: 0x001E0000 + 0x00020000 = 0x00200000, the size listed
    // for All.
    EXPECT_TRUE(sections.out.endsWith(QLatin1String("8\tKey\t0x001E0000\t0x00020000\n")));
}
