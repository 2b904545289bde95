// The download file check that every front end makes: only a regular file
// (after following links) passes, nothing blocks, and preparation takes
// exactly the length that the check measured.
#include "image/downloadimage.h"

#include "support/testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

namespace {

// With the size below, the section covers 0x10000 to 0x17FFF, the end not counting 0x18000.
constexpr std::uint32_t SectionStart = 0x10000;
constexpr std::uint32_t SectionSize = 0x8000;

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The content of the one gzip member at path.
QByteArray gunzipFile(const QString& path)
{
    const QByteArray member = readTestFile(path);
    z_stream stream = {};
    // 15 selects the largest window and the added 16 makes zlib accept only a gzip wrapper, not a
    // bare zlib stream.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // Room for 131072 bytes, four full sections. Content that unpacks to more would fail the
    // Z_STREAM_END expectation below.
    QByteArray out(4 * SectionSize, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.constData()));
    stream.avail_in = uInt(member.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    // One call must unpack everything. Z_STREAM_END also means that the checksum and length in the
    // gzip trailer matched.
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer started uninitialized, so everything past the bytes actually produced must be cut
    // off.
    out.truncate(qsizetype(stream.total_out));
    inflateEnd(&stream);
    return out;
}

class DownloadFileTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }
    // The trailing slash is part of the value, unlike in QTemporaryDir::path().
    QString workDir() const { return dir.path() + QLatin1Char('/'); }

    // Made anew for each test and removed with its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

} // namespace

TEST_F(DownloadFileTest, OnlyARegularFileIsAccepted)
{
    writeTestFile(path(QStringLiteral("image.bin")), patternBytes(1000));
    // No process opens the other end of this pipe, so a plain blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    QDir().mkpath(path(QStringLiteral("folder")));
    // QFile::link takes the existing target first and the name of the new link second.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("zero-link"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("image.bin")), path(QStringLiteral("image-link"))));

    struct Case
    {
        QString file;
        bool accepted;
    };
    const Case cases[] = {
        {path(QStringLiteral("image.bin")), true},
        {path(QStringLiteral("image-link")), true}, // a link to a file stands for the file
        {QStringLiteral("/dev/zero"), false},
        {QStringLiteral("/dev/urandom"), false},
        {QStringLiteral("/dev/null"), false},
        {path(QStringLiteral("zero-link")), false}, // links are followed to what they name
        {path(QStringLiteral("pipe")), false},      // and a pipe without a writer does not block
        {path(QStringLiteral("folder")), false},
    };
    for (const Case& c : cases) {
        // Adds the path to each failure message inside the loop, since all cases share the same
        // expectations.
        SCOPED_TRACE(c.file.toStdString());
        const DownloadFileCheck check = CheckDownloadFile(c.file, SectionStart, SectionSize);
        if (c.accepted) {
            EXPECT_EQ(check.verdict, DownloadFileVerdict::Accepted) << check.message.toStdString();
            EXPECT_EQ(check.length, 1000);
            // Accepted files skip the refusal checks below.
            continue;
        }
        EXPECT_EQ(check.verdict, DownloadFileVerdict::FileError);
        // The message must name the path as the caller gave it: for zero-link that is the link,
        // not /dev/zero.
        EXPECT_TRUE(check.message.contains(c.file + QStringLiteral(" is not a regular file: it is ")))
            << check.message.toStdString();

        // Preparation refuses it too, whoever calls it.
        const PreparedImage image =
            PrepareDownloadImage({c.file, false, workDir(), SectionStart, SectionSize}, ImageHeader{});
        EXPECT_FALSE(image.ok());
        EXPECT_TRUE(image.error.contains(c.file)) << image.error.toStdString();
    }
}

TEST_F(DownloadFileTest, AFileWithoutBytesOrWhoseBytesDoNotMatchItsSizeIsRefused)
{
    // A download must write something, and exactly what the size promised:
    // files under /proc report 0 bytes however much they hold.
    writeTestFile(path(QStringLiteral("empty.bin")), QByteArray());
    ASSERT_TRUE(QFile::link(path(QStringLiteral("empty.bin")), path(QStringLiteral("empty-link"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/status"), path(QStringLiteral("proc-link"))));
    // U+FFFD is what Qt puts in place of bytes it cannot decode. No file is created under this
    // name; the name itself is the case being tested.
    const QString undecoded = path(QStringLiteral("caf%1.bin").arg(QChar(QChar::ReplacementCharacter)));
    struct Case
    {
        QString file;
        QString message;
    };
    const Case cases[] = {
        {path(QStringLiteral("empty.bin")), QStringLiteral("is empty: there is nothing to download.")},
        {path(QStringLiteral("empty-link")), QStringLiteral("is empty: there is nothing to download.")},
        {QStringLiteral("/proc/self/status"), QStringLiteral("does not read as the 0 bytes its size gives")},
        {path(QStringLiteral("proc-link")), QStringLiteral("does not read as the 0 bytes its size gives")},
        {undecoded, QStringLiteral("holds bytes that are not valid text")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const DownloadFileCheck check = CheckDownloadFile(c.file, SectionStart, SectionSize);
        EXPECT_EQ(check.verdict, DownloadFileVerdict::FileError);
        EXPECT_TRUE(check.message.contains(c.file)) << check.message.toStdString();
        EXPECT_TRUE(check.message.contains(c.message)) << check.message.toStdString();
    }
}

TEST_F(DownloadFileTest, PreparationTakesExactlyTheCheckedLength)
{
    const QString file = path(QStringLiteral("growing.bin"));
    // Exactly the section's 32768 bytes, the longest plain file that still fits.
    const QByteArray first = patternBytes(SectionSize, 4);
    writeTestFile(file, first);
    const DownloadFileCheck check = CheckDownloadFile(file, SectionStart, SectionSize);
    ASSERT_EQ(check.verdict, DownloadFileVerdict::Accepted);
    ASSERT_EQ(check.length, qint64(SectionSize));

    // A build still writing the file adds to it after the check.
    {
        // The inner scope closes the file, which flushes the added bytes to disk before
        // preparation opens it.
        QFile grow(file);
        ASSERT_TRUE(grow.open(QIODevice::Append));
        grow.write(QByteArray(5000, 'g'));
    }
    // The file now holds 37768 bytes, but check.length is still 32768. Without that length the
    // appended bytes would be in play, and the file would no longer fit the section.
    const PreparedImage image = PrepareDownloadImage(
        {file, check.wholeImage, workDir(), SectionStart, SectionSize, check.length}, ImageHeader{});
    ASSERT_TRUE(image.ok()) << image.error.toStdString();
    EXPECT_EQ(gunzipFile(image.packedImagePath), first);
    // The image knows the very bytes it holds, as the job record needs them.
    EXPECT_EQ(image.taken.digest.length, first.size());
    // The digest is that of the unpacked bytes, not of the gzip file.
    EXPECT_EQ(image.taken.digest.sha256, sha256Hex(first));
    EXPECT_FALSE(image.taken.wholeImage);
}

TEST_F(DownloadFileTest, AFileThatShrankAfterTheCheckIsAnError)
{
    const QString file = path(QStringLiteral("shrinking.bin"));
    writeTestFile(file, patternBytes(3000, 5));
    const DownloadFileCheck check = CheckDownloadFile(file, SectionStart, SectionSize);
    ASSERT_EQ(check.verdict, DownloadFileVerdict::Accepted);
    // The file drops from 3000 to 1000 bytes while check.length still says 3000, so preparation
    // runs out of bytes and must fail rather than pack a short image.
    writeTestFile(file, patternBytes(1000, 5));

    const PreparedImage image = PrepareDownloadImage(
        {file, check.wholeImage, workDir(), SectionStart, SectionSize, check.length}, ImageHeader{});
    EXPECT_FALSE(image.ok());
    EXPECT_TRUE(image.error.contains(QLatin1String("past its end"))) << image.error.toStdString();
    EXPECT_TRUE(image.error.contains(file)) << image.error.toStdString();
}

TEST_F(DownloadFileTest, TheCheckTellsAWholeImageAndItsVerdicts)
{
    QByteArray whole = patternBytes(0x20000, 6);
    // Overwrites four bytes instead of inserting them, so the length stays 0x20000.
    whole.replace(0, 4, QByteArray("\xaa\x55\xaa\x55", 4));
    writeTestFile(path(QStringLiteral("whole.bin")), whole);
    // One byte over the section size, the smallest length that must be refused as too long.
    writeTestFile(path(QStringLiteral("long.bin")), QByteArray(SectionSize + 1, 'x'));

    const DownloadFileCheck wholeCheck =
        CheckDownloadFile(path(QStringLiteral("whole.bin")), SectionStart, SectionSize);
    EXPECT_EQ(wholeCheck.verdict, DownloadFileVerdict::Accepted);
    EXPECT_TRUE(wholeCheck.wholeImage);
    EXPECT_EQ(wholeCheck.length, 0x20000);
    // The same file, with its end at 0x20000, now lies wholly before a section that starts at
    // 0x30000.
    const DownloadFileCheck beyond =
        CheckDownloadFile(path(QStringLiteral("whole.bin")), 0x30000, SectionSize);
    EXPECT_EQ(beyond.verdict, DownloadFileVerdict::EndsBeforeSection);
    // Ending right where the section starts, it holds none of the section.
    const DownloadFileCheck atStart =
        CheckDownloadFile(path(QStringLiteral("whole.bin")), 0x20000, SectionSize);
    EXPECT_EQ(atStart.verdict, DownloadFileVerdict::EndsBeforeSection);
    // The file is four times the section's size and still passes, because only the section's range
    // is taken from a whole image.
    const PreparedImage image = PrepareDownloadImage(
        {path(QStringLiteral("whole.bin")), true, workDir(), SectionStart, SectionSize, wholeCheck.length},
        ImageHeader{});
    ASSERT_TRUE(image.ok()) << image.error.toStdString();
    EXPECT_TRUE(image.taken.wholeImage);
    EXPECT_EQ(image.taken.offset, SectionStart);
    EXPECT_EQ(image.taken.fileLength, 0x20000);
    // The digest covers the 0x8000 bytes cut out at 0x10000, while fileLength above still gives
    // the whole file.
    EXPECT_EQ(image.taken.digest.sha256, sha256Hex(whole.mid(SectionStart, SectionSize)));
    // The text names the last byte included: 0x10000 + 0x8000 - 1 = 0x17FFF.
    EXPECT_EQ(TakenRangeText(image.taken), QStringLiteral("0x00010000-0x00017FFF"));

    const DownloadFileCheck tooLong =
        CheckDownloadFile(path(QStringLiteral("long.bin")), SectionStart, SectionSize);
    // Unlike whole.bin, this file is not recognized as a whole image, so its full length has to
    // fit the section.
    EXPECT_EQ(tooLong.verdict, DownloadFileVerdict::TooLong);
    EXPECT_FALSE(tooLong.wholeImage);
}
