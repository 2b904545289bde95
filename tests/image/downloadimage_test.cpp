/*
 * Checks how an operator's image file becomes one gzip member in a working directory, and the
 * checks made on the file beforehand. A fixture test writes its input to a separate temporary
 * directory, calls the recognition, checking, preparing or compressing function, and then looks at
 * the returned result and at the files left on disk. Two yardsticks serve for the member: one
 * tests its header, trailer and inflated content, the other builds the expected bytes with zlib
 * for an exact comparison. Failure cases also look for leftovers, and two of them lower the
 * process's file size limit, which has to happen after the input is written.
 */
#include "image/downloadimage.h"

#include "config/configmodel.h"
#include "config/workingfiles.h"
#include "platform/plainfile.h"
#include "platform/tempdir.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace {

// The section that request() asks for by default covers 0x00010000 up to, but not including,
// 0x00130000. A whole image of 0x00200000 bytes therefore extends beyond it on both sides.
constexpr std::uint32_t MainCodeStart = 0x00010000;
constexpr std::uint32_t MainCodeSize = 0x00120000;

// Walks from the highest offset down, so the byte at offset ends up least significant: 78 56 34 12
// gives 0x12345678. The cast to quint8 matters because a plain char of 0x80 or more may be
// negative and would set the upper bits through sign extension. The caller has to make sure that
// four bytes exist from offset on.
quint32 le32At(const QByteArray& bytes, qsizetype offset)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | quint8(bytes[offset + i]);
    return value;
}

// Decompresses one gzip member with zlib; fails the test on anything else.
QByteArray gunzip(const QByteArray& member)
{
    // Zeroed fields make zlib use its own allocator and leave the input empty until it is set
    // below.
    z_stream stream = {};
    // 15 is the 32 KiB window; adding 16 makes zlib accept a gzip wrapper only, so a zlib or raw
    // deflate stream fails here instead of passing unnoticed.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    QByteArray out;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.constData()));
    stream.avail_in = uInt(member.size());
    int result = Z_OK;
    // Z_OK means progress with more to come. A truncated member ends the loop as well: once
    // inflate can make no progress it returns Z_BUF_ERROR, which then fails the check for
    // Z_STREAM_END.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the part of the chunk left unfilled, so only the bytes written in this
        // round are appended.
        out.append(chunk.constData(), chunk.size() - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes behind the gzip member";
    inflateEnd(&stream);
    return out;
}

// The fixed header fields of the compressed image and its trailer.
void expectGzipMember(const QByteArray& member, const QByteArray& content, quint32 mtime)
{
    // Ten fixed header bytes, 17 for the name with its terminating zero, and 8 for the trailer.
    // The assertion protects the reads counted back from the end; it leaves only this helper, so
    // the calling test carries on after a failure.
    ASSERT_GE(member.size(), 27 + 8);
    // The gzip signature, method 8 for deflate, and the flag that says a file name follows the
    // fixed fields.
    EXPECT_EQ(member.left(4), QByteArray("\x1f\x8b\x08\x08", 4));
    EXPECT_EQ(le32At(member, 4), mtime);
    // The first of these bytes is XFL, which is 0 only for the default compression. A member made
    // with ImageCompression::Best carries 2 there and would fail this check.
    EXPECT_EQ(member.mid(8, 2), QByteArray("\x00\x0b", 2));
    EXPECT_EQ(member.mid(10, 17), QByteArray("_downloadres.tmp\0", 17));
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    // CRC-32 and length are both taken from the uncompressed content, so they confirm the content
    // independently of the inflating below.
    EXPECT_EQ(le32At(member, member.size() - 8), crc);
    EXPECT_EQ(le32At(member, member.size() - 4), quint32(content.size()));
    EXPECT_EQ(gunzip(member), content);
}

// The member as the documented settings make it, written out here field by
// field: the fixed header with the name, raw deflate at level 6 with a
// 32 KiB window (memory level 8, the default strategy), then the CRC-32
// and the length of the content.
QByteArray documentedMember(const QByteArray& content, quint32 mtime)
{
    QByteArray member("\x1f\x8b\x08\x08", 4);
    // Least significant byte first, the order le32At reads: 1300000000 is 0x4D7C6D00 and goes out
    // as 00 6D 7C 4D.
    for (int i = 0; i < 4; ++i)
        member += char((mtime >> (8 * i)) & 0xFF);
    // The length is given because the literal starts with a zero byte, at which a plain C string
    // would end: 2 bytes for XFL and system, then 17 for the name and its zero.
    member += QByteArray("\x00\x0b_downloadres.tmp\0", 19);

    z_stream stream = {};
    // Negative window bits ask for raw deflate. With a positive value zlib would add a header and
    // checksum of its own between the gzip fields written by hand here.
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound depends on the settings, so it is asked after deflateInit2. With room for the
    // worst case a single call with Z_FINISH reaches Z_STREAM_END, even for empty content.
    QByteArray deflated(qsizetype(deflateBound(&stream, uLong(content.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = uInt(deflated.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was allocated uninitialised and larger than needed; bytes past total_out are not
    // part of the stream.
    deflated.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    member += deflated;

    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    // The order is fixed by the format: the checksum first, then the length.
    for (quint32 word : {crc, quint32(content.size())}) {
        for (int i = 0; i < 4; ++i)
            member += char((word >> (8 * i)) & 0xFF);
    }
    return member;
}

// Content whose second half repeats its first at a distance of 20000
// bytes: a window smaller than 32 KiB cannot see the repeat.
QByteArray repeatBeyond16KiB()
{
    const QByteArray half = patternBytes(20000, 5);
    return half + half;
}

// The first four bytes are a mark that IsWholeFlashImage is expected to recognise. They overwrite
// the pattern rather than being put in front of it, so the length stays at size, which must be at
// least 4.
QByteArray wholeImage(qsizetype size)
{
    QByteArray bytes = patternBytes(size, 7);
    bytes.replace(0, 4, QByteArray("\xaa\x55\xaa\x55", 4));
    return bytes;
}

// Caps the size of files this process may write, and puts the limit and
// the signal it raises back as they were when it goes, so that no other
// test in the process runs under it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The old limit has to be read before anything is changed, since both the new limit and
        // the destructor are built from it.
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit
        // fails with an error instead, which is what the code under test has to handle.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit keeps its value, because an unprivileged
        // process could not raise it again in the destructor.
        const rlimit limit = {bytes, m_before.rlim_max};
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit when it goes, while the original is still meant to hold it
    // down.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Tests assert this before going on: without the limit in force, the write they expect to fail
    // would succeed.
    bool ok() const { return m_ok; }

private:
    rlimit m_before = {};
    void (*m_handler)(int) = SIG_DFL;
    bool m_ok = false;
};

// Gives the access time a value 100 seconds before the modification time, so that a mix-up of the
// two shows: for 1234567890 the wrong one would read 1234567790. Call it after writing the file,
// since writing sets the modification time anew.
void setModificationTime(const QString& path, std::int64_t seconds)
{
    PlainFile file;
    ASSERT_TRUE(file.open(path, PlainFile::Mode::Read));
    ASSERT_TRUE(file.setTimes({{seconds - 100, 0}, {seconds, 0}}));
}

// Keeps the operator's files (m_files) apart from the working directory (m_tempDir), so that a
// listing of the inner directory shows only what a preparation left there or what the test itself
// put in.
class DownloadImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        m_tempDir = PrivateTempDir(&error);
        ASSERT_FALSE(m_tempDir.isEmpty()) << error.toStdString();
    }

    QString operatorFile(const QString& name) const { return m_files.filePath(name); }
    QString packedPath() const { return WorkingFiles::packedImagePath(m_tempDir); }
    // The packed image as a message names it: under the working directory's
    // own name.
    QString shownPackedPath() const { return shownPath(TempDirShownPath(packedPath())); }
    // A directory that does not exist gives an empty list too, so an empty result holds whether
    // the preparation removed its files or did not get as far as making the directory.
    // QDir::System adds entries such as broken links.
    QStringList innerDirectoryEntries() const
    {
        return QDir(m_tempDir + QLatin1String(WorkingFiles::InnerDirectory))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

    // The values are matched to the struct's fields by position, so their order must follow its
    // declaration. Fields not given here keep their defaults; preparedMember therefore sets the
    // compression afterwards.
    DownloadImageRequest request(const QString& path, bool whole, std::uint32_t start = MainCodeStart,
                                 std::uint32_t size = MainCodeSize) const
    {
        return {path, whole, m_tempDir, start, size};
    }

    // The member that preparation makes of the file with the compression.
    QByteArray preparedMember(const QString& path, ImageCompression compression) const
    {
        DownloadImageRequest best = request(path, false);
        best.compression = compression;
        const PreparedImage image = PrepareDownloadImage(best, {});
        EXPECT_TRUE(image.ok()) << image.error.toStdString();
        // Each preparation writes to the same path, so the bytes are read into memory before a
        // second call replaces the file.
        return readTestFile(packedPath());
    }

    // Names are appended to this path without a separator in between.
    QString m_tempDir;
    QTemporaryDir m_files;
};

// The marks alone do not decide: the same four bytes are refused at 65536 bytes and accepted at
// 65537. The two eight-byte heads differ in their first six bytes and are both accepted.
TEST_F(DownloadImageTest, WholeImageIsRecognisedByMagicAndLength)
{
    struct Case
    {
        QByteArray head;
        qsizetype size;
        bool whole;
    };
    const Case cases[] = {
        {QByteArray("\xaa\x55\xaa\x55", 4), 65536, false},
        {QByteArray("\xaa\x55\xaa\x55", 4), 65537, true},
        {QByteArray("\x12\x34\x56\x78\x30\x01\x55\xaa", 8), 65537, true},
        {QByteArray("\x00\x00\x00\x00\x61\x21\x55\xaa", 8), 1 << 20, true},
        {QByteArray("\x55\xaa\x55\xaa", 4), 1 << 20, false}, // the word in the other byte order
        {QByteArray("\xaa\x55\xaa", 3), 3, false},           // missing bytes count as 0
        {QByteArray(), 0, false},
    };
    for (const Case& c : cases) {
        // The filler leaves no mark outside the head. The replaced range is as long as the head,
        // so the file keeps exactly c.size bytes, down to 3 and 0.
        QByteArray bytes(c.size, '\x11');
        bytes.replace(0, c.head.size(), c.head);
        writeTestFile(operatorFile("image.bin"), bytes);
        const WholeImageTest test = IsWholeFlashImage(operatorFile("image.bin"));
        EXPECT_TRUE(test.ok) << test.error.toStdString();
        EXPECT_EQ(test.wholeImage, c.whole) << c.head.toHex().toStdString() << " " << c.size;
    }
}

// A missing file must be told apart from one that is merely no whole image, for which ok stays
// true and wholeImage is false.
TEST_F(DownloadImageTest, WholeImageTestReportsAFileError)
{
    const WholeImageTest test = IsWholeFlashImage(operatorFile("gone.bin"));
    EXPECT_FALSE(test.ok);
    EXPECT_EQ(test.error, QStringLiteral("%1 was not found.").arg(operatorFile("gone.bin")));
}

// The operator's modification time has to arrive in two places, the header field of the member and
// the timestamp of the packed file itself.
TEST_F(DownloadImageTest, PlainFileIsCopiedWholeAndKeepsItsModificationTime)
{
    const QByteArray content = patternBytes(300000);
    writeTestFile(operatorFile("app.bin"), content);
    setModificationTime(operatorFile("app.bin"), 1234567890);

    const PreparedImage image = PrepareDownloadImage(request(operatorFile("app.bin"), false), {});
    ASSERT_TRUE(image.ok()) << image.error.toStdString();
    EXPECT_EQ(image.packedImagePath, packedPath());
    expectGzipMember(readTestFile(packedPath()), content, 1234567890);
    EXPECT_EQ(QFileInfo(packedPath()).lastModified().toSecsSinceEpoch(), 1234567890);
    // One entry means that no intermediate file stayed beside the packed image.
    EXPECT_EQ(innerDirectoryEntries(), QStringList{"_downloadres.tmp"});
    EXPECT_EQ(readTestFile(operatorFile("app.bin")), content); // the operator's file stays
}

// Cuts of the section out of whole images of several lengths.
TEST_F(DownloadImageTest, SectionIsCutOutOfAWholeImage)
{
    struct Case
    {
        // The expected length is the smaller of the file's length and the section's end, less the
        // section's start: a file of 0x00080000 bytes gives 0x00080000 - 0x00010000 = 0x00070000.
        qsizetype fileLength;
        qsizetype expectedLength;
    };
    const Case cases[] = {
        {0x00200000, MainCodeSize},                   // longer than the section
        {MainCodeStart + MainCodeSize, MainCodeSize}, // ends exactly at its end
        {MainCodeStart + MainCodeSize - 1, MainCodeSize - 1},
        {0x00080000, 0x00070000}, // ends inside the section
        {MainCodeStart, 0},       // ends at its start: empty member
    };
    for (const Case& c : cases) {
        const QByteArray file = wholeImage(c.fileLength);
        writeTestFile(operatorFile("flash.bin"), file);
        // The image's own time lies far back, so that a cut that kept it shows.
        setModificationTime(operatorFile("flash.bin"), 1234567890);
        // The clock is read on both sides of the call, because the exact second of the cut cannot
        // be known. A cut that kept the image's time would fall far below the lower bound.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const PreparedImage image = PrepareDownloadImage(request(operatorFile("flash.bin"), true), {});
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(image.ok()) << image.error.toStdString();

        const QByteArray member = readTestFile(packedPath());
        // mid() stops at the end of the file and gives an empty array when the file ends at the
        // section's start. The assertion below checks that the table's lengths agree with this.
        const QByteArray section = file.mid(MainCodeStart, c.expectedLength);
        ASSERT_EQ(section.size(), c.expectedLength);
        // The cut is a new file: its header carries the time it was written.
        const quint32 mtime = le32At(member, 4);
        EXPECT_GE(qint64(mtime), before);
        EXPECT_LE(qint64(mtime), after);
        expectGzipMember(member, section, mtime);
        // The header is the file's own first bytes, not the section's.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(image.header.data()), 8), file.left(8));
        EXPECT_EQ(innerDirectoryEntries(), QStringList{"_downloadres.tmp"});
    }
}

// The file has 0x00018000 bytes and the section starts at 0x00130000, so there is nothing to cut.
// The check and the preparation must give the same message, naming both the file and the address,
// and the refusal must leave no file in the inner directory.
TEST_F(DownloadImageTest, WholeImageEndingBeforeTheSectionIsRefused)
{
    const std::uint32_t logoStart = 0x00130000;
    const std::uint32_t logoSize = 0x00008000;
    writeTestFile(operatorFile("flash.bin"), wholeImage(0x00018000));

    const DownloadFileCheck check = CheckDownloadFile(operatorFile("flash.bin"), true, logoStart, logoSize);
    EXPECT_EQ(check.verdict, DownloadFileVerdict::EndsBeforeSection);
    EXPECT_TRUE(check.message.contains(operatorFile("flash.bin"))) << check.message.toStdString();
    EXPECT_TRUE(check.message.contains("0x00130000")) << check.message.toStdString();

    const PreparedImage image =
        PrepareDownloadImage(request(operatorFile("flash.bin"), true, logoStart, logoSize), {});
    EXPECT_EQ(image.error, check.message);
    EXPECT_TRUE(innerDirectoryEntries().isEmpty());
}

// The section here runs from 0x10000 to 0x18000. A plain file is measured against the section's
// size, a whole image against its start. A whole image of exactly 0x10000 bytes is refused by this
// check, although the preparation, called directly, makes an empty member of such a file.
TEST_F(DownloadImageTest, JobStartCheckComparesLengthWithTheSection)
{
    struct Case
    {
        qsizetype length;
        bool whole;
        DownloadFileVerdict verdict;
    };
    const Case cases[] = {
        {0x8000, false, DownloadFileVerdict::Accepted}, // exactly the section
        {0x8001, false, DownloadFileVerdict::TooLong},  // one byte more
        {0x18001, true, DownloadFileVerdict::Accepted}, // a whole image may be longer
        {0x10001, true, DownloadFileVerdict::Accepted}, // holds the section's first byte
        // Ending where the section starts, it would write nothing.
        {0x10000, true, DownloadFileVerdict::EndsBeforeSection},
        {0xFFFF, true, DownloadFileVerdict::EndsBeforeSection},
    };
    for (const Case& c : cases) {
        // The content carries no mark of a whole image, so the verdict follows from the length and
        // the caller's flag alone.
        writeTestFile(operatorFile("f.bin"), QByteArray(c.length, 'x'));
        const DownloadFileCheck check = CheckDownloadFile(operatorFile("f.bin"), c.whole, 0x10000, 0x8000);
        EXPECT_EQ(check.verdict, c.verdict) << c.length << " " << c.whole;
        if (c.verdict == DownloadFileVerdict::TooLong) {
            EXPECT_EQ(check.message, QStringLiteral("File length out of the segment size!"));
        }
    }
    const DownloadFileCheck missing = CheckDownloadFile(operatorFile("gone.bin"), false, 0, 1);
    EXPECT_EQ(missing.verdict, DownloadFileVerdict::FileError);
    EXPECT_EQ(missing.message, QStringLiteral("%1 was not found.").arg(operatorFile("gone.bin")));
}

// The header starts out as the previous one and takes only as many bytes as the file has: five
// from ABCDE, while 6, 7 and 8 stay.
TEST_F(DownloadImageTest, ShortFileReplacesOnlyTheHeaderBytesItHas)
{
    writeTestFile(operatorFile("five.bin"), "ABCDE");
    const ImageHeader previous = {1, 2, 3, 4, 5, 6, 7, 8};
    const PreparedImage image = PrepareDownloadImage(request(operatorFile("five.bin"), false), previous);
    ASSERT_TRUE(image.ok()) << image.error.toStdString();
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ(image.header, (ImageHeader{'A', 'B', 'C', 'D', 'E', 6, 7, 8}));
    expectGzipMember(readTestFile(packedPath()), "ABCDE",
                     quint32(QFileInfo(operatorFile("five.bin")).lastModified().toSecsSinceEpoch()));
}

// Both names a preparation can collide with are occupied beforehand: the packed image itself and
// the name with .gz added, which is where CompressFile puts its output for that path.
TEST_F(DownloadImageTest, LeftoversOfAnEarlierPreparationDoNotDisturb)
{
    QDir().mkpath(m_tempDir + QLatin1String(WorkingFiles::InnerDirectory));
    writeTestFile(packedPath(), "old compressed image");
    writeTestFile(packedPath() + ".gz", "half-written output of a crash");

    writeTestFile(operatorFile("app.bin"), "new content");
    const PreparedImage image = PrepareDownloadImage(request(operatorFile("app.bin"), false), {});
    ASSERT_TRUE(image.ok()) << image.error.toStdString();
    EXPECT_EQ(gunzip(readTestFile(packedPath())), "new content");
    EXPECT_EQ(innerDirectoryEntries(), QStringList{"_downloadres.tmp"});
}

// On failure the caller gets the previous header back unchanged, not a cleared one, and no packed
// image appears.
TEST_F(DownloadImageTest, MissingFileStopsPreparationWithAFileError)
{
    const ImageHeader previous = {9, 9, 9, 9, 9, 9, 9, 9};
    const PreparedImage image = PrepareDownloadImage(request(operatorFile("gone.bin"), false), previous);
    EXPECT_EQ(image.error, QStringLiteral("%1 was not found.").arg(operatorFile("gone.bin")));
    EXPECT_EQ(image.header, previous);
    EXPECT_FALSE(QFileInfo::exists(packedPath()));
}

// The operator's file is fine here; what cannot be created is the packed image beneath a path that
// is a file. The message must therefore name the packed image, in its shown form.
TEST_F(DownloadImageTest, UnusableWorkingDirectoryIsReportedByTheFileThatFailed)
{
    // A file where the working directory belongs.
    writeTestFile(m_tempDir + "_res_tmp", "in the way");
    writeTestFile(operatorFile("app.bin"), "content");
    const PreparedImage image = PrepareDownloadImage(request(operatorFile("app.bin"), false), {});
    EXPECT_EQ(image.error, QStringLiteral("%1 contains an invalid path.").arg(shownPackedPath()));
}

TEST_F(DownloadImageTest, WriteFailureDuringTheCopyLeavesNothingBehind)
{
    writeTestFile(operatorFile("big.bin"), patternBytes(1 << 20));
    // Declared after the 1 MiB input is written, which would itself break the limit. Half the
    // input's size makes the uncompressed copy fail midway.
    const FileSizeLimit limit(512 * 1024);
    ASSERT_TRUE(limit.ok());

    const PreparedImage image = PrepareDownloadImage(request(operatorFile("big.bin"), false), {});
    EXPECT_EQ(image.error, QStringLiteral("Disk full while accessing %1.").arg(shownPackedPath()));
    EXPECT_TRUE(innerDirectoryEntries().isEmpty());
}

// 0xFFFF0000 + 0x00020000 is 0x100010000, which 32-bit arithmetic would reduce to 0x00010000, an
// end before the start. The file ends at 0xFFFF0010, so 16 bytes remain to be cut, and they read
// as zeros because that stretch was never written.
TEST_F(DownloadImageTest, SectionNearTheTopOfTheAddressSpaceDoesNotWrapAround)
{
    // A sparse whole image that ends 16 bytes into a section starting at
    // 0xFFFF0000; the section's end lies beyond 32 bits.
    const QString path = operatorFile("sparse.bin");
    writeTestFile(path, QByteArray("\xaa\x55\xaa\x55", 4));
    if (!QFile::resize(path, 0xFFFF0010LL))
        GTEST_SKIP() << "no room for a sparse 4 GiB file here";
    const PreparedImage image = PrepareDownloadImage(request(path, true, 0xFFFF0000u, 0x00020000u), {});
    ASSERT_TRUE(image.ok()) << image.error.toStdString();
    EXPECT_EQ(gunzip(readTestFile(packedPath())), QByteArray(16, '\0'));
}

TEST_F(DownloadImageTest, CompressedImageIsByteForByteWhatTheDocumentedSettingsGive)
{
    // The first content compresses differently with a smaller window, and the last covers the
    // empty file, whose member still needs a complete deflate stream.
    const QByteArray contents[] = {repeatBeyond16KiB(), patternBytes(300000, 2), QByteArray("ABCDE"),
                                   QByteArray()};
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.size());
        writeTestFile(operatorFile("app.bin"), content);
        setModificationTime(operatorFile("app.bin"), 1300000000);
        const PreparedImage image = PrepareDownloadImage(request(operatorFile("app.bin"), false), {});
        ASSERT_TRUE(image.ok()) << image.error.toStdString();
        const QByteArray member = readTestFile(packedPath());
        const QByteArray expected = documentedMember(content, 1300000000);
        EXPECT_EQ(member.size(), expected.size());
        // Compared as a plain truth value, so a failure reports the first differing offset instead
        // of printing both binary members.
        EXPECT_TRUE(member == expected)
            << "the members first differ at offset "
            << std::mismatch(member.begin(), member.end(), expected.begin(), expected.end()).first -
                   member.begin();
    }
}

TEST_F(DownloadImageTest, CompressFileCarriesTheTimesAndDeletesItsInput)
{
    const QString path = operatorFile("data.raw");
    const QByteArray content = patternBytes(100000, 3);
    writeTestFile(path, content);
    // Access time first, then modification time. The different nanosecond parts show whether a
    // time was rounded to seconds or the two were swapped.
    const FileTimes times = {{1500000000, 111}, {1400000000, 222}};
    {
        // The inner scope ends this handle's life before CompressFile opens the file and deletes
        // it.
        PlainFile file;
        ASSERT_TRUE(file.open(path, PlainFile::Mode::Read));
        ASSERT_TRUE(file.setTimes(times));
    }
    QString error;
    ASSERT_TRUE(CompressFile(path, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));

    // The times first: reading the output would move its access time.
    PlainFile output;
    ASSERT_TRUE(output.open(path + ".gz", PlainFile::Mode::Read));
    FileTimes seen;
    ASSERT_TRUE(output.times(&seen));
    EXPECT_EQ(seen.access.seconds, times.access.seconds);
    EXPECT_EQ(seen.access.nanoseconds, times.access.nanoseconds);
    EXPECT_EQ(seen.modification.seconds, times.modification.seconds);
    EXPECT_EQ(seen.modification.nanoseconds, times.modification.nanoseconds);

    const QByteArray member = readTestFile(path + ".gz");
    // The header holds the bare file name without its directory, ended by a zero. Its time field
    // has whole seconds only, so the 222 nanoseconds survive solely in the output file's own
    // timestamp.
    EXPECT_EQ(member.mid(10, 9), QByteArray("data.raw\0", 9));
    EXPECT_EQ(le32At(member, 4), 1400000000u);
    EXPECT_EQ(gunzip(member), content);
}

TEST_F(DownloadImageTest, FailedCompressionLeavesNoPartialOutputAndKeepsTheInput)
{
    const QString path = operatorFile("random.raw");
    QByteArray content(1 << 20, Qt::Uninitialized);
    // A fixed seed gives the same bytes in each run, and their randomness keeps them from
    // shrinking: the output must outgrow the 256 KiB limit, which a compressible 1 MiB might not.
    // The top byte of the state is used because the low bits of such a generator repeat after
    // short periods.
    quint32 state = 12345;
    for (char& byte : content) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    writeTestFile(path, content);
    // Set after the input is on disk, so that only the compressed output runs into it.
    const FileSizeLimit limit(256 * 1024);
    ASSERT_TRUE(limit.ok());

    QString error;
    EXPECT_FALSE(CompressFile(path, &error));
    EXPECT_EQ(error, QStringLiteral("Disk full while accessing %1.gz.").arg(path));
    EXPECT_FALSE(QFileInfo::exists(path + ".gz"));
    // The input is deleted only on success; after a failure it is the sole copy and must be whole.
    EXPECT_EQ(readTestFile(path), content);
}

// Machine code with its symbol and relocation tables, as real firmware
// holds: the first 256 KiB of this test program.
QByteArray compiledCode()
{
    // An unreadable program gives an empty array, which the size check in the test below turns
    // into a failure rather than a comparison of nothing.
    QFile program(QCoreApplication::applicationFilePath());
    return program.open(QIODevice::ReadOnly) ? program.read(256 * 1024) : QByteArray();
}

// Both compressions run on the same file with the same time, so the members may differ only in XFL
// and the deflate data. The best member is checked piece by piece, because expectGzipMember
// insists on an XFL of 0.
TEST_F(DownloadImageTest, BestCompressionIsTheSameMemberWithFewerBytes)
{
    struct Case
    {
        const char* what;
        QByteArray content;
        bool realistic; // where the stronger encoder must save bytes
    };
    const Case cases[] = {
        {"compiled code", compiledCode(), true},
        {"firmware-like pattern", patternBytes(300000, 2), true},
        {"repeat beyond 16 KiB", repeatBeyond16KiB(), false},
        {"five bytes", QByteArray("ABCDE"), false},
        {"empty", QByteArray(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(!c.realistic || c.content.size() > 100000) << "too little to compare";
        writeTestFile(operatorFile("app.bin"), c.content);
        setModificationTime(operatorFile("app.bin"), 1300000000);
        const QByteArray level6 = preparedMember(operatorFile("app.bin"), ImageCompression::Default);
        const QByteArray best = preparedMember(operatorFile("app.bin"), ImageCompression::Best);
        ASSERT_GE(best.size(), 27 + 8);

        // The same header but for XFL, which says "maximum compression"; the
        // same trailer; one member that inflates to the content.
        EXPECT_EQ(best.left(8), level6.left(8));
        EXPECT_EQ(quint8(best[8]), 2u);
        EXPECT_EQ(quint8(level6[8]), 0u);
        EXPECT_EQ(best.mid(9, 18), level6.mid(9, 18));
        expectGzipMember(level6, c.content, 1300000000);
        EXPECT_EQ(best.right(8), level6.right(8));
        EXPECT_EQ(gunzip(best), c.content);
        // Short or artificial content may leave the stronger encoder nothing to gain, so fewer
        // bytes are demanded only where that is marked as realistic.
        if (c.realistic) {
            EXPECT_LT(best.size(), level6.size());
        }
        EXPECT_EQ(innerDirectoryEntries(), QStringList{"_downloadres.tmp"});
    }
}

TEST_F(DownloadImageTest, BestCompressionRefusesWhatNoBoardCouldHoldAndLeavesNothingBehind)
{
    // Sparse: a file of zeros one byte longer than the limit costs no disk.
    const QString path = operatorFile("huge.raw");
    writeTestFile(path, QByteArray());
    ASSERT_TRUE(QFile::resize(path, BestCompressionInputLimit + 1));

    QString error;
    EXPECT_FALSE(CompressFile(path, &error, ImageCompression::Best));
    // The number is spelled out in the text while the file's length follows
    // BestCompressionInputLimit, so a change of the constant has to be carried over here.
    EXPECT_EQ(error, QStringLiteral("%1 is longer than 67108864 bytes, more than the best compression takes "
                                    "(no board has more memory to decompress it into).")
                         .arg(path));
    EXPECT_FALSE(QFileInfo::exists(path + ".gz"));
    // The refused input must neither be deleted, as after a success, nor shortened.
    EXPECT_EQ(QFileInfo(path).size(), BestCompressionInputLimit + 1);
}

// A missing or empty setting means the default, and an unknown one gives no value, so a
// misspelling is reported instead of quietly falling back. Upper and lower case and surrounding
// spaces do not matter, but a semicolon behind the value belongs to it and makes it unknown.
TEST(ImageCompression, ConfigurationAndCommandLineNamesMeanTheSameCompressions)
{
    struct Case
    {
        const char* line; // in [Config]; nullptr: no line
        std::optional<ImageCompression> expected;
    };
    const Case cases[] = {
        {nullptr, ImageCompression::Default},
        {"Compression=", ImageCompression::Default},
        {"Compression=default", ImageCompression::Default},
        {"compression = Best ", ImageCompression::Best},
        {"Compression=BEST", ImageCompression::Best},
        {"Compression=9", std::nullopt},
        {"Compression=best;", std::nullopt},
        {"Compression=fastest", std::nullopt},
    };
    for (const Case& c : cases) {
        // Without a line of its own, the case gets a commented-out Compression=best; reading it as
        // a setting would give Best instead of the expected default.
        const QByteArray text = QByteArray("[Config]\r\n") + (c.line ? c.line : ";Compression=best");
        SCOPED_TRACE(text.toStdString());
        QString error;
        const std::optional<ImageCompression> got = ConfiguredCompression(ConfigModel(IniFile(text)), &error);
        EXPECT_EQ(got, c.expected);
        if (!c.expected) {
            const QString value = ConfigModel(IniFile(text)).compressionSetting();
            EXPECT_EQ(error, QStringLiteral("The configuration sets Compression=%1, which is not a "
                                            "compression; use best or default.")
                                 .arg(value));
        }
    }
}

} // namespace
