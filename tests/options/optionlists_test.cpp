/*
 * Follows the six target options from their sources to their uses: positions are read from
 * configuration text with the profile store as fallback, checked against their lists, and turned
 * into the option fields of TargetParams or a summary line. They are also saved back to the store.
 * The protected range takes a separate path, from the configuration straight into TargetParams.
 * The store outlives a single test, so the fixture empties it before and after each one.
 */
#include "options/optionlists.h"

#include "config/configmodel.h"
#include "platform/profilestore.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Builds the model from bytes in memory, so a test states its whole configuration inline.
ConfigModel modelOf(const QByteArray& text)
{
    return ConfigModel(IniFile(text));
}

// The arguments stand in the order in which the summary prints the options, so a row of numbers
// can be read against that text.
TargetOptionPositions positionsOf(int chip, int xtal, int flashIf, int memType, int memSize, int sdramMode)
{
    TargetOptionPositions positions;
    positions[TargetOption::ChipType] = chip;
    positions[TargetOption::Xtal] = xtal;
    positions[TargetOption::FlashIf] = flashIf;
    positions[TargetOption::MemType] = memType;
    positions[TargetOption::MemSize] = memSize;
    positions[TargetOption::SdramMode] = sdramMode;
    return positions;
}

class OptionListsTest : public ::testing::Test
{
protected:
    // Each test starts from an empty profile store.
    void SetUp() override { clearProfileStore(); }
    // Cleared here as well, so that the values of the last test do not stay behind in the store.
    void TearDown() override { clearProfileStore(); }

    static void clearProfileStore()
    {
        QSettings(QLatin1String(ProfileStore::OrganizationName), QLatin1String(ProfileStore::ApplicationName))
            .clear();
    }
};

TEST_F(OptionListsTest, PositionsBecomeTheRecordsOptionBytes)
{
    struct Case
    {
        TargetOptionPositions positions;
        std::uint8_t chipCode;
        std::uint16_t xtalKHz;
        std::uint8_t flashIf, memType, memSize, sdramMode;
    };
    // Only the chip and crystal positions are translated: in the third row chip position 17
    // becomes code 32 and crystal position 2 becomes 16000 kHz. The other four positions go into
    // the record as they are.
    const Case cases[] = {
        {positionsOf(0, 0, 0, 0, 0, 0), 0, 27000, 0, 0, 0, 0},
        {positionsOf(16, 1, 2, 1, 3, 1), 16, 13500, 2, 1, 3, 1},
        {positionsOf(17, 2, 1, 0, 2, 0), 32, 16000, 1, 0, 2, 0},
        {positionsOf(18, 3, 0, 1, 1, 1), 33, 8000, 0, 1, 1, 1},
        {positionsOf(19, 4, 2, 0, 3, 0), 64, 4000, 2, 0, 3, 0},
        // "28.8MHz" is driven as 27 MHz.
        {positionsOf(22, 5, 1, 1, 0, 1), 67, 27000, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        TargetParams params;
        // A marker in a field that is no option; it must come through ApplyTargetOptions
        // unchanged.
        params.sectionStart = 0x12345678;
        ApplyTargetOptions(c.positions, &params);
        EXPECT_EQ(params.chipCode, c.chipCode);
        EXPECT_EQ(std::uint16_t(params.xtalKHz), c.xtalKHz);
        EXPECT_EQ(params.flashIf, c.flashIf);
        EXPECT_EQ(params.memType, c.memType);
        EXPECT_EQ(params.memSize, c.memSize);
        EXPECT_EQ(params.sdramMode, c.sdramMode);
        EXPECT_EQ(std::uint32_t(params.sectionStart), 0x12345678u) << "only the option fields are written";
    }
}

TEST_F(OptionListsTest, SummaryFollowsTheListsWithATrailingSeparator)
{
    EXPECT_EQ(TargetOptionSummary(positionsOf(0, 0, 0, 0, 0, 0)),
              QStringLiteral("TQ207V / 27 MHz / Parallel Flash / SDRAM / 64Mbit / full-page / "));
    // A position outside its list, here 30 and -1, gives an empty text but keeps its separator, so
    // the line begins with " / " and ends with two separators in a row.
    EXPECT_EQ(TargetOptionSummary(positionsOf(30, 5, 2, 1, 3, -1)),
              QStringLiteral(" / 28.8MHz / Nand Flash / DDRAM / 512Mbit /  / "));
}

TEST_F(OptionListsTest, FirstPositionOutsideItsListIsNamed)
{
    // These are the last valid positions of all six lists, so nothing is reported; one more on the
    // chip list, 23, is already outside.
    EXPECT_FALSE(positionsOf(22, 5, 2, 1, 3, 1).firstOutOfRange());
    EXPECT_EQ(positionsOf(23, 0, 0, 0, 0, 0).firstOutOfRange(), TargetOption::ChipType);
    // Both FlashIf and SdramMode are outside their lists here; the one that comes first in the
    // option order is named.
    EXPECT_EQ(positionsOf(0, 0, 3, 0, 0, -1).firstOutOfRange(), TargetOption::FlashIf);
    EXPECT_EQ(positionsOf(0, 0, 0, 0, 0, -1).firstOutOfRange(), TargetOption::SdramMode);
    EXPECT_EQ(PositionOutsideListText(TargetOption::ChipType, 30),
              QStringLiteral("The configuration or the profile store selects position 30 of the Chip Type "
                             "list, which has no such entry"));
}

TEST_F(OptionListsTest, SettingsComeFromTheTextThenTheProfileStore)
{
    // Each option shows another case: ChipType is present but empty and takes 7 from the store,
    // XTAL has text that wins over the stored 4, MemSize is absent from the text and takes the
    // stored 2, and MemType is in neither place and becomes 0.
    ProfileStore::writeInt(QStringLiteral("Config"), QStringLiteral("ChipType"), 7);
    ProfileStore::writeInt(QStringLiteral("Config"), QStringLiteral("MemSize"), 2);
    ProfileStore::writeInt(QStringLiteral("Config"), QStringLiteral("XTAL"), 4);
    const ConfigModel model = modelOf("[Config]\r\nChipType=\r\nXTAL=0x11\r\nFlashIF=2\r\n");
    const TargetOptionPositions positions = ReadTargetOptionSettings(model);
    EXPECT_EQ(positions[TargetOption::ChipType], 7) << "empty text falls back to the profile store";
    EXPECT_EQ(positions[TargetOption::Xtal], 0) << "decimal parsing stops at the x";
    EXPECT_EQ(positions[TargetOption::FlashIf], 2);
    EXPECT_EQ(positions[TargetOption::MemSize], 2);
    EXPECT_EQ(positions[TargetOption::MemType], 0);
}

TEST_F(OptionListsTest, SavingWritesAllSixPositions)
{
    // The -1 for the SDRAM mode is outside its list, yet it is stored and read back as it is:
    // saving does no range check.
    SaveTargetOptionPositions(positionsOf(5, 1, 2, 1, 3, -1));
    const struct
    {
        const char* key;
        int value;
    } expected[] = {{"ChipType", 5}, {"XTAL", 1},    {"FlashIF", 2},
                    {"MemType", 1},  {"MemSize", 3}, {"SdramModel", -1}};
    // SdramMode is stored under the key "SdramModel", so the table spells out the keys instead of
    // deriving them from the option names.
    for (const auto& e : expected)
        EXPECT_EQ(ProfileStore::readInt(QStringLiteral("Config"), QLatin1String(e.key)), e.value) << e.key;
}

TEST_F(OptionListsTest, ProtectedRangeComesFromTheConfiguration)
{
    TargetParams params;
    ApplyProtectedRange(modelOf("[Config]\r\nProtectedStart=196608\r\nProtectedLen=65536\r\n"), &params);
    EXPECT_EQ(std::uint32_t(params.protectedStart), 196608u);
    EXPECT_EQ(std::uint32_t(params.protectedLen), 65536u);

    // Uses the same params again on purpose: missing keys must overwrite the earlier 196608 and
    // 65536 with zeros, not leave the old range in place.
    ApplyProtectedRange(modelOf("[Config]\r\n"), &params);
    EXPECT_EQ(std::uint32_t(params.protectedStart), 0u);
    EXPECT_EQ(std::uint32_t(params.protectedLen), 0u);
}

} // namespace
