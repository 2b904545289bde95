#include "config/configfile.h"

#include "config/blockreader.h"
#include "config/configmodel.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Shifts the bytes out one by one, so the result does not depend on the host's byte order:
// 0x19DC0EC4 becomes C4 0E DC 19.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// Each test works on its own copy of a real executable.
class ConfigBlockFileTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works on a missing or
    // incomplete copy.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVELL_SAMPLE_PROGRAM), modulePath()));
        ASSERT_TRUE(
            QFile::setPermissions(modulePath(), QFile::permissions(QStringLiteral(QUORVELL_SAMPLE_PROGRAM))));
    }

    QString modulePath() const { return m_dir.filePath(QStringLiteral("quorvell")); }
    QString iniPath() const { return m_dir.filePath(QStringLiteral("_Tamsrun.tmp")); }

    void append(const QByteArray& bytes)
    {
        QFile file(modulePath());
        // A failed ASSERT leaves just this helper, not the calling test, though the test is still
        // marked as failed. The file is closed on return, so a size taken afterwards includes the
        // new bytes.
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Appends a block as the updater does; returns the offset of its text.
    qint64 appendBlock(const QByteArray& text)
    {
        // The size must be taken before appending: the old end of the file is where the text will
        // start, and the block stores that offset.
        const qint64 start = QFileInfo(modulePath()).size();
        std::string block;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(ConfigBlock::MakeBlock(std::string_view(text.constData(), size_t(text.size())),
                                           quint64(start), &block));
        append(QByteArray(block.data(), qsizetype(block.size())));
        return start;
    }

    ConfigBlockResult read() { return ReadConfigBlock(modulePath(), iniPath()); }

    QTemporaryDir m_dir;
};

TEST(Crc32, GivesTheStandardCheckValues)
{
    struct Case
    {
        QByteArray bytes;
        quint32 crc;
    };
    const Case cases[] = {
        {"123456789", 0xCBF43926}, // the check value of the standard CRC-32
        {"a", 0xE8B7BE43},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfigBlock::Crc32(c.bytes.constData(), size_t(c.bytes.size())), c.crc)
            << c.bytes.constData();
}

TEST(DefaultConfigText, HasFiftyFourLinesEachEndingInCrLf)
{
    // Three equal counts prove that no CR or LF stands alone; counting the pairs by themselves
    // would miss a stray one.
    const QByteArray text = DefaultConfigText();
    EXPECT_EQ(text.count("\r\n"), 54);
    EXPECT_EQ(text.count('\n'), 54);
    EXPECT_EQ(text.count('\r'), 54);
    EXPECT_TRUE(text.startsWith("[Main]\r\nVer=1.00\r\nInitTimeMS=500\r\nSegNumber=9\r\n"));
    EXPECT_TRUE(text.contains("\r\n[Main Code]\r\nStartAddr=0x00010000\r\nSegSize   =0x00120000\r\n"));
    EXPECT_TRUE(text.endsWith("\r\n;ProtectedLen=0\r\n;Title=Quorvell\r\n"));
}

TEST_F(ConfigBlockFileTest, ExecutableWithoutBlockGivesTheDefaultText)
{
    const ConfigBlockResult result = read();
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_NE(result.source, ConfigBlock::Status::Valid);
    EXPECT_EQ(readTestFile(iniPath()), DefaultConfigText());
    EXPECT_TRUE(result.damage.isEmpty()) << "no block is no damage";
}

TEST_F(ConfigBlockFileTest, TrailingZeroOffsetGivesTheDefaultText)
{
    append(QByteArray(4, '\0'));
    ASSERT_TRUE(read().ok);
    EXPECT_EQ(readTestFile(iniPath()), DefaultConfigText());
}

TEST_F(ConfigBlockFileTest, NewestOfOneOrFourBlocksIsCopiedAndTheProgramStillRuns)
{
    const QByteArray texts[] = {"[Main]\r\nSegNumber=1\r\n", "[Main]\r\nSegNumber=2\r\n",
                                "[Config]\r\nTitle=Third\r\n", "[Config]\r\nTitle=Fourth\r\n"};
    // The blocks pile up in the same file, so in round three the first two still lie in front of
    // the newest. The ini file from the round before must be replaced each time.
    for (int blocks = 1; blocks <= 4; ++blocks) {
        appendBlock(texts[blocks - 1]);
        const ConfigBlockResult result = read();
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.source, ConfigBlock::Status::Valid);
        EXPECT_EQ(readTestFile(iniPath()), texts[blocks - 1]) << blocks << " blocks";
    }
    // Data behind the image does not disturb the loader.
    EXPECT_EQ(QProcess::execute(modulePath(), {}), 0);
}

TEST_F(ConfigBlockFileTest, HandBuiltBlockWithItsLiteralChecksumIsRead)
{
    // Built byte by byte, not by the block writer: text, CRC-32, start.
    const QByteArray text = "[Config]\r\nTitle=Literal\r\n";
    const qint64 start = QFileInfo(modulePath()).size();
    // The literal checksum keeps this test independent of MakeBlock and Crc32, so an error shared
    // by writer and reader would still show.
    append(text + le32(0x19DC0EC4) + le32(quint32(start)));

    const ConfigBlockResult result = read();
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.source, ConfigBlock::Status::Valid);
    EXPECT_EQ(readTestFile(iniPath()), text);
}

TEST_F(ConfigBlockFileTest, DamagedNewestBlockGivesTheDefaultEvenBehindAnIntactOne)
{
    appendBlock("[Config]\r\nTitle=Older\r\n");
    const qint64 newest = appendBlock("[Config]\r\nTitle=Newer\r\n");
    QFile file(modulePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(newest + 12));
    ASSERT_EQ(file.write("X"), 1);
    file.close();

    const ConfigBlockResult result = read();
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.source, ConfigBlock::Status::BadChecksum);
    EXPECT_EQ(readTestFile(iniPath()), DefaultConfigText());
    // The built-in text stands in, but the damage is told, never silent.
    EXPECT_TRUE(result.damage.startsWith(
        QStringLiteral("The configuration block of %1 is damaged: its text does not match")
            .arg(shownPath(modulePath()))))
        << result.damage.toStdString();
}

TEST_F(ConfigBlockFileTest, ATrailerThatGivesAnImpossibleLengthIsDamagedAndNothingIsAllocated)
{
    // A sparse file of 64 MiB whose trailer says its text starts at offset 8.
    ASSERT_TRUE(QFile::resize(modulePath(), qint64(64) << 20));
    // The file is now 67108864 + 8 = 67108872 bytes long. Less the eight bytes of trailer and the
    // start offset 8, that leaves a text of 67108856 bytes. The offset itself lies inside the
    // file, so it is the length that gets the block refused.
    append(le32(0) + le32(8));
    const ConfigBlock::NewestBlock block =
        ConfigBlock::ReadNewest(QFile::encodeName(modulePath()).toStdString());
    EXPECT_EQ(block.status, ConfigBlock::Status::Oversized);
    EXPECT_EQ(block.textLength, (std::uint64_t(64) << 20) - 8);
    EXPECT_TRUE(block.text.empty());
    const ConfigBlockResult result = read();
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.damage.contains(QLatin1String("its trailer gives a text of 67108856 bytes")))
        << result.damage.toStdString();
}

// Behind the program's image, a trailer whose start cannot be a block's is
// a damaged block: the built-in text stands in, and the damage is told.
TEST_F(ConfigBlockFileTest, StartOffsetsOutOfRangeBehindTheImageAreADamagedBlock)
{
    const QByteArray text = "[Config]\r\nTitle=Far\r\n";
    const quint32 crc = ConfigBlock::Crc32(text.constData(), size_t(text.size()));
    const qint64 start = QFileInfo(modulePath()).size();
    const qint64 length = start + text.size() + 8;
    // Offsets just beyond length - 8, at the end of the file, far away, and
    // inside the program's own image.
    for (qint64 offset : {length - 7, length, qint64(0xFFFFFFFF), qint64(64), start - 1}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(QFile::resize(modulePath(), start));
        append(text + le32(crc) + le32(quint32(offset)));
        const ConfigBlockResult result = read();
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.source, ConfigBlock::Status::BadTrailer);
        EXPECT_EQ(readTestFile(iniPath()), DefaultConfigText());
        EXPECT_TRUE(result.damage.contains(QLatin1String("bytes follow the program's own image, but their "
                                                         "trailer (the last eight bytes) gives a start")))
            << result.damage.toStdString();
    }
}

// The program knows where its own image ends: with a block behind it, no
// change of one byte in the last eight (the check value and the start)
// makes the block vanish into "no block".
TEST_F(ConfigBlockFileTest, NoChangedByteOfTheTrailerIsTakenForNoBlock)
{
    const qint64 imageLength = QFileInfo(modulePath()).size();
    EXPECT_EQ(ConfigBlock::ReadNewest(QFile::encodeName(modulePath()).toStdString()).status,
              ConfigBlock::Status::NoBlock)
        << "an image alone carries no block";
    appendBlock("[Config]\r\nWorkMode=2\r\nSection=3\r\n");
    const QByteArray configured = readTestFile(modulePath());
    for (int back = 1; back <= 8; ++back) {
        for (const char change : {'\x01', '\x80', '\xFF'}) {
            SCOPED_TRACE(testing::Message()
                         << "byte " << back << " from the end, changed by " << int(change));
            QByteArray bytes = configured;
            bytes[bytes.size() - back] = char(bytes[bytes.size() - back] ^ change);
            writeTestFile(modulePath(), bytes);
            const ConfigBlockResult result = read();
            ASSERT_TRUE(result.ok);
            EXPECT_TRUE(ConfigBlock::IsDamaged(result.source)) << int(result.source);
            EXPECT_FALSE(result.damage.isEmpty());
        }
    }
    // Fewer bytes behind the image than a trailer holds are no block either.
    writeTestFile(modulePath(), configured.first(imageLength) + "abc");
    EXPECT_EQ(read().source, ConfigBlock::Status::BadTrailer);
}

TEST_F(ConfigBlockFileTest, TheImageEndsWhereItsHeadersSay)
{
    QFile file(modulePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const ConfigBlock::ReadAt readAt = [&](std::uint64_t offset, void* buffer, std::size_t size) {
        if (offset + size > std::uint64_t(bytes.size()))
            return false;
        std::memcpy(buffer, bytes.constData() + offset, size);
        return true;
    };
    EXPECT_EQ(ConfigBlock::ImageEnd(std::uint64_t(bytes.size()), readAt), std::uint64_t(bytes.size()));
    // A text is no program.
    const QByteArray text = DefaultConfigText();
    EXPECT_EQ(ConfigBlock::ImageEnd(std::uint64_t(text.size()),
                                    [&](std::uint64_t offset, void* buffer, std::size_t size) {
                                        if (offset + size > std::uint64_t(text.size()))
                                            return false;
                                        std::memcpy(buffer, text.constData() + offset, size);
                                        return true;
                                    }),
              0u);
}

// A doctored program header names more table entries than the file holds,
// or entries of no size: the reader must not read the same bytes for ever.
TEST(ConfigBlockImageEnd, TablesThatDoNotFitTheFileEndNoImage)
{
    struct Case
    {
        const char* what;
        std::uint64_t sectionCount; // 0: the first section's size counts them
        std::uint16_t entrySize;
    };
    for (const Case& c : {Case{"2^64 sections of no size", 0, 0}, Case{"sections of no size", 0xFFFF, 0},
                          Case{"more sections than the file holds", 0xFFFF, 64}}) {
        SCOPED_TRACE(c.what);
        QByteArray bytes(80, '\0');
        bytes.replace(0, 6, QByteArray("\x7F" "ELF\x02\x01", 6));
        const auto put = [&](int offset, std::uint64_t value, int size) {
            for (int i = 0; i < size; ++i)
                bytes[offset + i] = char(value >> (8 * i));
        };
        put(0x28, 16, 8); // section table at 16
        put(0x3A, c.entrySize, 2);
        put(0x3C, c.sectionCount, 2);
        put(16 + 0x20, ~std::uint64_t(0) << 12, 8); // section 0's size
        const ConfigBlock::ReadAt readAt = [&](std::uint64_t offset, void* buffer, std::size_t size) {
            if (offset + size > std::uint64_t(bytes.size()))
                return false;
            std::memcpy(buffer, bytes.constData() + offset, size);
            return true;
        };
        EXPECT_EQ(ConfigBlock::ImageEnd(std::uint64_t(bytes.size()), readAt), 0u);
    }
}

// A table of no entries takes no room, wherever its offset points: the
// program ends with its header, and a block behind it is found.
TEST(ConfigBlockImageEnd, AnEmptyTableTakesNoRoom)
{
    QByteArray bytes(64, '\0');
    bytes.replace(0, 6, QByteArray("\x7F" "ELF\x02\x01", 6));
    bytes[0x34] = 64;   // header size
    bytes[0x21] = 0x28; // no segments, said to be at 0x2800
    const ConfigBlock::ReadAt readAt = [&](std::uint64_t offset, void* buffer, std::size_t size) {
        if (offset + size > std::uint64_t(bytes.size()))
            return false;
        std::memcpy(buffer, bytes.constData() + offset, size);
        return true;
    };
    EXPECT_EQ(ConfigBlock::ImageEnd(std::uint64_t(bytes.size()), readAt), 64u);
}

TEST_F(ConfigBlockFileTest, EmptyTextWithChecksumZeroIsValidAndGivesAnEmptyConfiguration)
{
    const qint64 start = QFileInfo(modulePath()).size();
    // The CRC-32 of no bytes is 0, and a start equal to the old file size leaves a text length of
    // 0.
    append(le32(0) + le32(quint32(start)));
    // The old content must be gone after reading, which shows that an empty text still truncates
    // the file.
    writeTestFile(iniPath(), "left over from an earlier run");

    const ConfigBlockResult result = read();
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.source, ConfigBlock::Status::Valid);
    ASSERT_TRUE(QFile::exists(iniPath()));
    EXPECT_EQ(QFileInfo(iniPath()).size(), 0);

    ConfigModel model;
    ASSERT_TRUE(model.load(iniPath()));
    EXPECT_TRUE(model.LoadSegmentTable().empty());
    EXPECT_EQ(model.sectionSetting(), ConfigModel::NotPinned);
    EXPECT_EQ(model.initTimeMs(), 500);
}

TEST_F(ConfigBlockFileTest, TextWithLfLineEndsIsCopiedByteForByte)
{
    // The last line has no line end, so a reader that converted or completed lines would be
    // caught.
    const QByteArray text = "[Main]\nSegNumber=1\nSeg0=Only\n[Only]\nStartAddr=0x10\nSegSize=0x20";
    appendBlock(text);
    ASSERT_TRUE(read().ok);
    EXPECT_EQ(readTestFile(iniPath()), text);
}

TEST_F(ConfigBlockFileTest, MissingExecutableIsAnErrorNamingIt)
{
    ASSERT_TRUE(QFile::remove(modulePath()));
    const ConfigBlockResult result = read();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("%1 was not found.").arg(shownPath(modulePath())));
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(ConfigBlockFileTest, UnwritableIniFileIsAnErrorNamingIt)
{
    appendBlock("[Config]\r\n");
    // A directory where the file belongs, then a directory that is missing.
    ASSERT_TRUE(QDir().mkdir(iniPath()));
    ConfigBlockResult result = read();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("Access to %1 was denied.").arg(shownPath(iniPath())));

    const QString missing = m_dir.filePath(QStringLiteral("absent/_Tamsrun.tmp"));
    result = ReadConfigBlock(modulePath(), missing);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("%1 was not found.").arg(shownPath(missing)));

    QString error;
    EXPECT_FALSE(WriteDefaultConfig(missing, &error));
    EXPECT_EQ(error, QStringLiteral("%1 was not found.").arg(shownPath(missing)));
}

} // namespace
