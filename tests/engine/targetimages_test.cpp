// The target image catalogue: which first-stage image each chip code runs,
// which codes share one, and which DRAM image each chip loads, each
// compared byte for byte with the data file that the chip must get.
#include "chipimages.h"
#include "engine/images/targetimages.h"
#include "options/optioncatalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Makes a copy that can be compared by content and kept in a set.
QByteArray Bytes(const ImageBytes& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data), qsizetype(image.size));
}

const char* DramFileOf(DramImageId id)
{
    switch (id) {
    case DramImageId::A: return "dram_a.bin";
    case DramImageId::B: return "dram_b.bin";
    case DramImageId::C: return "dram_c.bin";
    }
    // Reached only by a value outside the enumeration; the text matches no data file, so the
    // comparison fails instead of the test crashing.
    return "?";
}

} // namespace

TEST(TargetImages, EveryChipOfTheCatalogueHasTheImagesOfItsDataFiles)
{
    // Stops the test when the sizes differ, because the loop uses one position to index both
    // tables.
    ASSERT_EQ(std::size(ChipImageTable), ChipModelTable.size());
    for (std::size_t position = 0; position < std::size(ChipImageTable); ++position) {
        const ChipImageFiles& chip = ChipImageTable[position];
        SCOPED_TRACE(testing::Message() << chip.model << " (code " << int(chip.code) << ")");
        EXPECT_EQ(ChipModelTable[position], chip.model);
        EXPECT_EQ(ChipCodeFromIndex(int(position)), chip.code);

        const ImageBytes image = FirstStageImage(chip.code);
        // A null image ends the test here, before its bytes are compared.
        ASSERT_FALSE(image.isNull());
        EXPECT_LE(image.size, FirstStageImageLimit);
        EXPECT_EQ(qsizetype(image.size), chip.firstStageSize);
        // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not two binary
        // images.
        EXPECT_TRUE(Bytes(image) == ImageFileBytes(chip.firstStageFile))
            << "not the bytes of " << chip.firstStageFile;

        const DramImageId dram = DramImageForChip(chip.code);
        EXPECT_STREQ(DramFileOf(dram), chip.dramFile);
        EXPECT_EQ(qsizetype(DramImage(dram).size), chip.dramSize);
        EXPECT_TRUE(Bytes(DramImage(dram)) == ImageFileBytes(chip.dramFile))
            << "not the bytes of " << chip.dramFile;
    }
}

TEST(TargetImages, FifteenDistinctFirstStageImagesAndThreeDramImages)
{
    // Names and contents are counted separately: two differently named files with equal bytes
    // would still give 15 names but only 14 contents.
    std::set<std::string> files;
    std::set<QByteArray> contents;
    for (const ChipImageFiles& chip : ChipImageTable) {
        files.insert(chip.firstStageFile);
        contents.insert(Bytes(FirstStageImage(chip.code)));
    }
    EXPECT_EQ(files.size(), 15u);
    EXPECT_EQ(contents.size(), 15u);
    EXPECT_EQ((std::set<QByteArray>{Bytes(DramImage(DramImageId::A)), Bytes(DramImage(DramImageId::B)),
                                    Bytes(DramImage(DramImageId::C))})
                  .size(),
              3u);
}

TEST(TargetImages, CodesOutsideTheCatalogueHaveNoFirstStageImage)
{
    // The edges of the gaps between the code groups: 17 and 31 lie between 16 and 32, 34 and 63
    // between 33 and 64, and 68 and 255 lie above the last code, 67.
    for (int code : {17, 31, 34, 63, 68, 255})
        EXPECT_TRUE(FirstStageImage(std::uint8_t(code)).isNull()) << code;
}
