/*
 * Checks the comparison of bytes read back from the flash with a packed image, and the texts that
 * report a difference. The tests write a gzip file and a read-back file, hand both paths to the
 * comparison with the section's start address, and look at the count of differing bytes and the
 * first address. A file that cannot be read must be reported as an error and must not count as a
 * match.
 */
#include "image/readbackcheck.h"

#include "support/testfiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 65536 is 261 & 0xFF = 5
// while byte 0 is 0, so chunks compared at the wrong offset show up.
QByteArray imageBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A gzip member as the image preparation writes one.
void writePacked(const QString& path, const QByteArray& content)
{
    gzFile file = gzopen(QFile::encodeName(path).constData(), "wb6");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, content.constData(), unsigned(content.size())), content.size());
    // gzclose writes the remaining data and the trailer, so an error may appear only here.
    ASSERT_EQ(gzclose(file), Z_OK);
}

TEST(Verify, ComparesTheReadBackWithTheInflatedImage)
{
    QTemporaryDir dir;
    const QString packed = dir.filePath(QStringLiteral("image.gz"));
    const QString readBack = dir.filePath(QStringLiteral("readback"));
    const QByteArray image = imageBytes(150000); // more than one chunk of the comparison
    writePacked(packed, image);

    QString error;
    EXPECT_EQ(PackedImageLength(packed, &error), image.size());

    struct Case
    {
        const char* what;
        QByteArray readBack;
        std::int64_t differing;
        std::uint32_t firstAddress;
    };
    QByteArray spoiled = image;
    // Inverting a byte is certain to change it, whatever the pattern holds there.
    spoiled[70000] = char(~spoiled[70000]);
    spoiled[149999] = char(~spoiled[149999]);
    // Missing bytes count as differing, so three bytes short gives 3, the first at offset 149997.
    // Extra bytes behind the image are ignored. Addresses are the start plus the offset: 0x10000 +
    // 70000 is 0x21170.
    const Case cases[] = {
        {"the same bytes", image, 0, 0},
        {"two bytes inverted, in two chunks", spoiled, 2, 0x10000 + 70000},
        {"three bytes short", image.left(image.size() - 3), 3, 0x10000 + 149997},
        {"nothing read back", QByteArray(), 150000, 0x10000},
        {"bytes beyond the image", image + QByteArray(10, '\xFF'), 0, 0},
    };
    for (const Case& c : cases) {
        writeTestFile(readBack, c.readBack);
        const ReadBackComparison comparison = CompareReadBack(packed, readBack, 0x10000);
        EXPECT_TRUE(comparison.compared) << c.what;
        EXPECT_EQ(comparison.differing, c.differing) << c.what;
        // Without a difference there is no first address to check.
        if (c.differing > 0) {
            EXPECT_EQ(comparison.firstAddress, c.firstAddress) << c.what;
        }
        EXPECT_EQ(comparison.matches(), c.differing == 0) << c.what;
    }
}

// The address is padded to eight digits, and both noun and verb follow the count: 1 byte differs,
// 4096 bytes differ.
TEST(Verify, MismatchTextNamesCountAndAddress)
{
    ReadBackComparison one;
    one.compared = true;
    one.differing = 1;
    one.firstAddress = 0x103E8;
    EXPECT_EQ(ReadBackMismatchText(one),
              QStringLiteral("The flash differs from the image in 1 byte, the first at 0x000103E8."));
    ReadBackComparison many = one;
    many.differing = 4096;
    many.firstAddress = 0xABCDEF01;
    EXPECT_EQ(ReadBackMismatchText(many),
              QStringLiteral("The flash differs from the image in 4096 bytes, the first at 0xABCDEF01."));
    EXPECT_EQ(ReadBackMismatchStatus(one),
              QStringLiteral("Verify failed: 1 byte differs, the first at 0x000103E8"));
    EXPECT_EQ(ReadBackMismatchStatus(many),
              QStringLiteral("Verify failed: 4096 bytes differ, the first at 0xABCDEF01"));
}

TEST(Verify, FilesThatCannotBeReadAreNamed)
{
    QTemporaryDir dir;
    const QString packed = dir.filePath(QStringLiteral("image.gz"));
    const QString missing = dir.filePath(QStringLiteral("missing"));
    writePacked(packed, imageBytes(100));

    QString error;
    // -1 stands for a failure, since 0 would be the length of an empty image.
    EXPECT_EQ(PackedImageLength(missing, &error), -1);
    EXPECT_TRUE(error.contains(shownPath(missing))) << error.toStdString();

    const ReadBackComparison comparison = CompareReadBack(packed, missing, 0);
    EXPECT_FALSE(comparison.compared);
    // No difference was counted here, yet matches() must be false because nothing was compared.
    EXPECT_FALSE(comparison.matches());
    EXPECT_TRUE(comparison.error.contains(shownPath(missing))) << comparison.error.toStdString();

    const QString truncated = dir.filePath(QStringLiteral("short.gz"));
    // The file opens but ends within the gzip header, so the failure comes from reading it.
    writeTestFile(truncated, QByteArray("\x1f\x8b\x08", 3));
    EXPECT_EQ(PackedImageLength(truncated, &error), -1);
    EXPECT_TRUE(error.contains(shownPath(truncated))) << error.toStdString();
}

} // namespace
