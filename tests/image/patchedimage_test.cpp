// One board's image with its own bytes laid over the shared section: a gzip
// member the board inflates to exactly the patched section, with the header
// of the image the job prepared, made from pieces compressed once.

#include "image/downloadimage.h"
#include "image/patchedimage.h"
#include "sim/simgzip.h"

#include "support/testfiles.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

// Tests pass content through prepare() to get the packed file, build a PatchedImageMaker from it,
// and compare the inflated member with patched(), which lays the same bytes over the plain content
// without any compression.
class PatchedImage : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A prepared image of content, as a download's preparation writes it.
    QString prepare(const QByteArray& content, ImageCompression compression = ImageCompression::Default)
    {
        // A fixed name, so a second call within one test replaces the input and the packed image
        // of the first.
        const QString file = m_dir.filePath(QStringLiteral("image.bin"));
        writeTestFile(file, content);
        DownloadImageRequest request;
        request.filePath = file;
        // The slash is needed because working file names are appended to this path directly.
        request.tempDir = m_dir.path() + QLatin1Char('/');
        request.sectionStart = 0x10000;
        // The section is exactly as long as the content, so the file fits it without being cut or
        // refused.
        request.sectionSize = std::uint32_t(content.size());
        request.checkedLength = content.size();
        request.compression = compression;
        const PreparedImage image = PrepareDownloadImage(request, {});
        EXPECT_TRUE(image.ok()) << image.error.toStdString();
        return image.packedImagePath;
    }

    // Takes content by value and changes only that copy. Each patch replaces as many bytes as it
    // brings, so the length stays the same as long as the patch lies inside the content.
    static QByteArray patched(QByteArray content, const std::vector<PatchedImageMaker::Patch>& patches)
    {
        for (const PatchedImageMaker::Patch& patch : patches)
            content.replace(qsizetype(patch.offset), patch.bytes.size(), patch.bytes);
        return content;
    }

    // What the board makes of a member.
    static SimGzipResult inflated(const QByteArray& member)
    {
        // The pointer and length only borrow the member's bytes, which must stay alive during the
        // call.
        return InflateGzipMember(
            {reinterpret_cast<const std::uint8_t*>(member.constData()), std::size_t(member.size())},
            64 * 1024 * 1024, [](int) {});
    }

    QTemporaryDir m_dir;
};

// The C++ standard fixes the sequence of mt19937 for a given seed, so the bytes are the same on
// every platform. They hardly compress, unlike the patterned content.
QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator() & 0xFF);
    return bytes;
}

// The first range, at 131072, lies in the patterned part. The second covers bytes 399994 to
// 399999, so no content follows it. One maker serves all three boards, which shows that making a
// member leaves nothing behind for the next.
TEST_F(PatchedImage, EveryBoardGetsTheSectionWithItsOwnBytes)
{
    // Compressible and incompressible stretches, identities in the middle and
    // at the very end.
    const QByteArray content = patternBytes(300000, 3) + randomBytes(100000, 4);
    const QString packed = prepare(content);
    const QByteArray prepared = readTestFile(packed);
    QString error;
    const std::optional<PatchedImageMaker> maker = PatchedImageMaker::fromPackedImage(
        packed, {{0x20000, 10}, {std::uint32_t(content.size()) - 6, 6}}, &error);
    ASSERT_TRUE(maker) << error.toStdString();
    EXPECT_EQ(maker->contentLength(), content.size());

    for (int board = 0; board < 3; ++board) {
        SCOPED_TRACE(board);
        // Each patch must fill its announced range exactly: SN and eight digits make 10 bytes,
        // such as SN00000002 for board 2, and five fixed bytes with the board number make 6.
        const std::vector<PatchedImageMaker::Patch> patches = {
            {0x20000, QStringLiteral("SN%1").arg(board, 8, 10, QLatin1Char('0')).toLatin1()},
            {std::uint32_t(content.size()) - 6, QByteArray("\x02\x00\x5e\x10\x00", 5) + char(board)}};
        const QByteArray member = maker->member(patches);
        const QByteArray expected = patched(content, patches);
        const SimGzipResult result = inflated(member);
        ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
        EXPECT_EQ(
            QByteArray(reinterpret_cast<const char*>(result.data.data()), qsizetype(result.data.size())),
            expected);
        // front() is evaluated only when the check fails, that is, when the list has an entry.
        EXPECT_TRUE(result.formDeviations.empty()) << result.formDeviations.front();
        // The header is the prepared image's, so the board sees the same
        // name and time whatever the board's own bytes.
        EXPECT_EQ(member.left(27), prepared.left(27));
        // The digest is taken over the patched, uncompressed section and written in lowercase hex,
        // so it does not depend on how the member was compressed.
        EXPECT_EQ(
            maker->contentDigest(patches),
            QString::fromLatin1(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
    }
}

// The range starts at offset 0, so no unpatched content comes before it. XFL must stay 2 in the
// member put together from pieces, as in the image it came from.
TEST_F(PatchedImage, TheBestCompressionKeepsItsFlagsAndInflatesAlike)
{
    const QByteArray content = patternBytes(70000, 9);
    const QString packed = prepare(content, ImageCompression::Best);
    QString error;
    const std::optional<PatchedImageMaker> maker =
        PatchedImageMaker::fromPackedImage(packed, {{0, 4}}, &error);
    ASSERT_TRUE(maker) << error.toStdString();
    const QByteArray member = maker->member({{0, QByteArray("ABCD")}});
    EXPECT_EQ(std::uint8_t(member[8]), 2) << "XFL of the best compression";
    const SimGzipResult result = inflated(member);
    ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
    EXPECT_TRUE(result.bestCompression);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(result.data.data()), qsizetype(result.data.size())),
              patched(content, {{0, QByteArray("ABCD")}}));
}

TEST_F(PatchedImage, RangesOutsideTheImageAndFilesOfAnotherFormAreRefused)
{
    const QByteArray content = patternBytes(5000, 1);
    const QString packed = prepare(content);
    QString error;
    // Offset 4998 plus 4 is 5002, two bytes past the end of the 5000-byte image.
    EXPECT_FALSE(PatchedImageMaker::fromPackedImage(packed, {{4998, 4}}, &error));
    EXPECT_TRUE(error.contains(QLatin1String("inside the image"))) << error.toStdString();
    // The first range covers bytes 10 to 17 and the second 14 to 15, so two patches would claim
    // the same bytes.
    EXPECT_FALSE(PatchedImageMaker::fromPackedImage(packed, {{10, 8}, {14, 2}}, &error))
        << "overlapping ranges";

    const QString other = m_dir.filePath(QStringLiteral("other.gz"));
    // The flag byte is 0, so this header announces no file name, unlike that of a prepared image.
    // The file must be refused by its form, with a message of its own.
    writeTestFile(other, QByteArray("\x1f\x8b\x08\x00", 4) + content);
    EXPECT_FALSE(PatchedImageMaker::fromPackedImage(other, {{0, 4}}, &error));
    EXPECT_TRUE(error.contains(QLatin1String("not the image"))) << error.toStdString();
}

} // namespace
