/*
 * Pins down the lookups behind the option lists: list position to chip code, code to family,
 * crystal text to kilohertz and text to list position.
 */
#include "options/optioncatalog.h"

#include <gtest/gtest.h>

TEST(OptionCatalog, ChipCodeFromIndexFollowsTheThreeGroups)
{
    // The ends of each group: positions 0 to 16 are their own codes, 17 and 18 add 15, and 19 to
    // 22 add 45.
    const struct
    {
        int position;
        int code;
    } cases[] = {
        {0, 0}, {16, 16}, {17, 32}, {18, 33}, {19, 64}, {22, 67},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChipCodeFromIndex(c.position), c.code) << "position " << c.position;
}

TEST(OptionCatalog, EveryModelMapsToACodeOfItsFamily)
{
    ASSERT_EQ(ChipModelTable.size(), 23u);
    EXPECT_EQ(ChipModelTable[18], "TQ433");
    EXPECT_EQ(ChipFamilyOf(ChipCodeFromIndex(0)), ChipFamily::Family0);
    EXPECT_EQ(ChipFamilyOf(5), ChipFamily::Family0);
    // Families are ranges that also cover codes no chip has, such as 31, 63 and 255.
    EXPECT_EQ(ChipFamilyOf(31), ChipFamily::Family0);
    EXPECT_EQ(ChipFamilyOf(32), ChipFamily::Family32);
    EXPECT_EQ(ChipFamilyOf(33), ChipFamily::Family32);
    EXPECT_EQ(ChipFamilyOf(63), ChipFamily::Family32);
    EXPECT_EQ(ChipFamilyOf(64), ChipFamily::Family64);
    EXPECT_EQ(ChipFamilyOf(255), ChipFamily::Family64);
}

TEST(OptionCatalog, XtalTextsGiveKilohertz)
{
    // The space matters: "28.8MHz" gives 27000 but "28.8 MHz" gives 28800. "-1" becomes -1000 kHz,
    // which wraps in 16 bits to 65536 - 1000 = 64536.
    const struct
    {
        const char* text;
        int kHz;
    } cases[] = {
        {"27 MHz", 27000}, {"13.5 MHz", 13500}, {"16 MHz", 16000}, {"8 MHz", 8000},
        {"4 MHz", 4000},   {"28.8MHz", 27000},  {"MHz", 0},        {"", 0},
        {"  8 MHz", 8000}, {"28.8 MHz", 28800}, {"-1", 64536},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XtalKHzFromText(c.text), c.kHz) << '"' << c.text << '"';
}

TEST(OptionCatalog, EveryXtalEntryGivesTheRecordValue)
{
    const int expected[] = {27000, 13500, 16000, 8000, 4000, 27000};
    for (std::size_t i = 0; i < XtalTexts.size(); ++i)
        EXPECT_EQ(XtalKHzFromText(XtalTexts[i]), expected[i]) << XtalTexts[i];
}

TEST(OptionCatalog, IndexOfTextFindsExactEntriesOnly)
{
    // The match is case-sensitive, and -1 reports a text that is not in the list.
    EXPECT_EQ(IndexOfText(MemSizeTexts, "256Mbit"), 2);
    EXPECT_EQ(IndexOfText(MemSizeTexts, "256mbit"), -1);
    EXPECT_EQ(IndexOfText(ChipModelTable, "TQ667"), 22);
}
