// The first-stage block and its announcement, built without a port.
#include "engine/protocol/firststageblock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the table: the chip code decides both the byte order of the record and whether an
// announcement exists, while the image size decides how much of the block is padding.
struct BlockCase
{
    const char* name;
    std::uint8_t chipCode;
    std::size_t imageSize;
    // Bytes 8..11 of the record (sectionStart 0x00010203) as sent.
    std::array<std::uint8_t, 4> sectionStartBytes;
    std::vector<std::uint8_t> announcement; // empty: none
};

std::ostream& operator<<(std::ostream& out, const BlockCase& c)
{
    return out << c.name;
}

class FirstStageBlockTable : public ::testing::TestWithParam<BlockCase>
{
};

std::vector<std::uint8_t> imageOf(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    // Setting the lowest bit makes each byte odd, giving 1, 9, 15 and so on, so a zero in the
    // block cannot be mistaken for image data.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1) | 1; // never zero
    return bytes;
}

} // namespace

TEST_P(FirstStageBlockTable, ImageZerosRecordAndAnnouncement)
{
    const BlockCase& c = GetParam();
    const std::vector<std::uint8_t> image = imageOf(c.imageSize);
    TargetParams params;
    params.chipCode = c.chipCode;
    params.workMode = 2;
    params.sectionStart = 0x00010203;

    const FirstStageBlock block = BuildFirstStageBlock({image.data(), image.size()}, params);
    // An image of 1000 bytes is copied whole and followed by 1016 zeros; one of 2100 is cut at
    // 2016, leaving no padding to check.
    const std::size_t copied = std::min<std::size_t>(c.imageSize, 2016);
    for (std::size_t i = 0; i < copied; ++i)
        ASSERT_EQ(block[i], image[i]) << "offset " << i;
    for (std::size_t i = copied; i < 2016; ++i)
        ASSERT_EQ(block[i], 0) << "offset " << i;
    EXPECT_EQ(block[2016], 2);          // workMode
    EXPECT_EQ(block[2017], c.chipCode); // chipCode
    // sectionStart sits at 2016 + 8. The value 0x00010203 reads 00 01 02 03 in big-endian order
    // and 03 02 01 00 in little-endian order.
    EXPECT_EQ((std::array<std::uint8_t, 4>{block[2024], block[2025], block[2026], block[2027]}),
              c.sectionStartBytes);
    // The record takes 28 bytes, up to offset 2043, and the last four must be zero. An overlong
    // image spilling past its area would show here as nonzero bytes.
    for (std::size_t i = 2016 + 28; i < 2048; ++i)
        ASSERT_EQ(block[i], 0) << "offset " << i;

    const std::optional<BlockAnnouncement> announcement = FirstStageAnnouncement(c.chipCode);
    // An empty expectation means that no announcement may be returned at all, not one of zero
    // length.
    if (c.announcement.empty()) {
        EXPECT_FALSE(announcement);
    } else {
        ASSERT_TRUE(announcement);
        EXPECT_EQ(std::vector<std::uint8_t>(announcement->begin(), announcement->end()), c.announcement);
    }
}

// The sizes lie below, at and above the 2016-byte limit, and the last row has no image, so its
// whole image area must be zero.
INSTANTIATE_TEST_SUITE_P(
    Families, FirstStageBlockTable,
    ::testing::Values(
        BlockCase{"Family0, short image, big-endian record", 5, 1000, {0x00, 0x01, 0x02, 0x03}, {}},
        BlockCase{"Family0, image of exactly 2016 bytes", 16, 2016, {0x00, 0x01, 0x02, 0x03}, {}},
        BlockCase{
            "Family32, announced 00 00 02 00", 32, 1500, {0x00, 0x01, 0x02, 0x03}, {0x00, 0x00, 0x02, 0x00}},
        BlockCase{"Family32 upper code", 33, 10, {0x00, 0x01, 0x02, 0x03}, {0x00, 0x00, 0x02, 0x00}},
        BlockCase{"Family64, little-endian record, announced 00 02 00 00",
                  64,
                  2000,
                  {0x03, 0x02, 0x01, 0x00},
                  {0x00, 0x02, 0x00, 0x00}},
        BlockCase{"an image longer than 2016 bytes never reaches the record",
                  67,
                  2100,
                  {0x03, 0x02, 0x01, 0x00},
                  {0x00, 0x02, 0x00, 0x00}},
        BlockCase{"no image at all", 0, 0, {0x00, 0x01, 0x02, 0x03}, {}}));
