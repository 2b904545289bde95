// The target image catalogue: which first-stage image each chip code runs,
// which codes share one, and which DRAM image each chip loads.
#include "engine/images/targetimages.h"
#include "options/optioncatalog.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct ChipImages
{
    std::uint8_t code;
    std::uint8_t sameImageAs; // the code whose stored image it shares; itself when none
    DramImageId dram;
};

// Every chip of the option catalogue, in list order.
const ChipImages Chips[] = {
    {0, 0, DramImageId::A},   {1, 1, DramImageId::A},   {2, 1, DramImageId::A},   {3, 1, DramImageId::A},
    {4, 4, DramImageId::A},   {5, 5, DramImageId::A},   {6, 6, DramImageId::A},   {7, 0, DramImageId::A},
    {8, 6, DramImageId::A},   {9, 6, DramImageId::A},   {10, 6, DramImageId::A},  {11, 11, DramImageId::A},
    {12, 11, DramImageId::A}, {13, 13, DramImageId::A}, {14, 13, DramImageId::A}, {15, 15, DramImageId::A},
    {16, 16, DramImageId::A}, {32, 32, DramImageId::B}, {33, 33, DramImageId::A}, {64, 64, DramImageId::C},
    {65, 65, DramImageId::C}, {66, 66, DramImageId::C}, {67, 67, DramImageId::C},
};

bool SameBytes(const ImageBytes& a, const ImageBytes& b)
{
    return a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0;
}

} // namespace

TEST(TargetImages, EveryChipOfTheCatalogueHasItsImages)
{
    ASSERT_EQ(std::size(Chips), ChipModelTable.size());
    for (std::size_t position = 0; position < std::size(Chips); ++position) {
        const ChipImages& chip = Chips[position];
        SCOPED_TRACE(testing::Message() << "code " << int(chip.code));
        EXPECT_EQ(ChipCodeFromIndex(int(position)), chip.code);

        const ImageBytes image = FirstStageImage(chip.code);
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(image.size, 0u);
        EXPECT_LE(image.size, FirstStageImageLimit);
        EXPECT_EQ(image.data, FirstStageImage(chip.sameImageAs).data);
        EXPECT_EQ(DramImageForChip(chip.code), chip.dram);
    }
}

TEST(TargetImages, DistinctChipsRunDistinctImages)
{
    // Fifteen distinct first-stage images: only the codes listed as sharing
    // one have the same bytes.
    int distinct = 0;
    for (const ChipImages& a : Chips) {
        distinct += a.sameImageAs == a.code;
        for (const ChipImages& b : Chips) {
            if (a.sameImageAs != b.sameImageAs) {
                EXPECT_FALSE(SameBytes(FirstStageImage(a.code), FirstStageImage(b.code)))
                    << int(a.code) << " and " << int(b.code);
            }
        }
    }
    EXPECT_EQ(distinct, 15);
    EXPECT_FALSE(SameBytes(DramImage(DramImageId::A), DramImage(DramImageId::B)));
    EXPECT_FALSE(SameBytes(DramImage(DramImageId::B), DramImage(DramImageId::C)));
}

TEST(TargetImages, CodesOutsideTheCatalogueHaveNoFirstStageImage)
{
    for (int code : {17, 31, 34, 63, 68, 255})
        EXPECT_TRUE(FirstStageImage(std::uint8_t(code)).isNull()) << code;
}
