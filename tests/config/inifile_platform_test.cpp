// The configuration text read as the platform's private-profile functions
// read it: quoted values, the integer read behind "SegNumber", lone CR line
// ends and a UTF-8 byte order mark. Each changes what a stored
// configuration yields: its section table or its options.
#include "config/configmodel.h"
#include "config/inifile.h"
#include "platform/profilestore.h"

#include <gtest/gtest.h>

#include <QSettings>

namespace {

ConfigModel modelOf(const QByteArray& text)
{
    return ConfigModel(IniFile(text));
}

// No fallback from a store of another test.
class IniPlatformRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings(QSettings::NativeFormat, QSettings::UserScope,
                  QLatin1String(ProfileStore::OrganizationName), QLatin1String(ProfileStore::ApplicationName))
            .clear();
    }
};

} // namespace

TEST_F(IniPlatformRead, AQuotedValueIsReadWithoutItsQuotes)
{
    struct Case
    {
        const char* line;
        QByteArray value;
    };
    const Case cases[] = {
        {"Key=\"Main Code\"", "Main Code"},
        {"Key='Main Code'", "Main Code"},
        {"Key  =  \" blanks stay inside \"  ", " blanks stay inside "},
        {"Key=\"\"", ""},
        {"Key=\"", "\""},             // a lone quote is no pair
        {"Key=\"mixed'", "\"mixed'"}, // nor are two different quotes
        {"Key='it''s'", "it''s"},     // only the outer pair goes
        {"Key=a \"b\"", "a \"b\""},   // quotes inside the text stay
        {"Key=\"a\" b", "\"a\" b"},   // a value that does not end in its quote
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const IniFile ini(QByteArray("[S]\n") + c.line + "\n");
        EXPECT_EQ(ini.value("S", "Key"), std::optional<QByteArray>(c.value));
    }
}

TEST_F(IniPlatformRead, QuotedSectionNamesAndNumbersReadAsTheirContent)
{
    const ConfigModel model = modelOf("[Main]\r\n"
                                      "SegNumber=\"2\"\r\n"
                                      "Seg0=\"Main Code\"\r\n"
                                      "Seg1='Logo'\r\n"
                                      "[Main Code]\r\n"
                                      "StartAddr=\"0x00010000\"\r\n"
                                      "SegSize='0x00120000'\r\n"
                                      "[Logo]\r\n"
                                      "StartAddr=0x00130000\r\n"
                                      "SegSize=0x00008000\r\n"
                                      "[Config]\r\n"
                                      "ChipType=\"5\"\r\n"
                                      "Section='1'\r\n"
                                      "Title=\"Line 3\"\r\n");
    const std::vector<SegmentInfo> table = model.LoadSegmentTable();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name, QStringLiteral("Main Code"));
    EXPECT_EQ(table[0].start, 0x00010000u);
    EXPECT_EQ(table[0].size, 0x00120000u);
    EXPECT_EQ(table[1].name, QStringLiteral("Logo"));
    EXPECT_EQ(table[1].start, 0x00130000u);
    EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("ChipType"), 0), 5);
    EXPECT_EQ(model.sectionSetting(), 1);
    EXPECT_EQ(model.title(), QStringLiteral("Line 3"));
}

TEST_F(IniPlatformRead, SegNumberIsReadAsThePlatformReadsIntegers)
{
    struct Case
    {
        const char* text;
        std::size_t sections;
    };
    const Case cases[] = {
        {"9", 9},          {"0x9", 9},
        {"0o11", 9},       {"0b1001", 9},
        {"0xA", 10},       {"0xa", 10},
        {"  +3", 3},       {"9 sections", 9},
        {"0b102", 2},                  // digits of the base only
        {"0o8", 0},                    // no digit of base 8
        {"0x", 0},         {"0X9", 0}, // the prefixes are lower case
        {"abc", 0},        {"", 0},
        {"4294967297", 1}, // 32 bits wrap around
        {"4294967296", 0}, {"0x100000005", 5},
        {"-1", 0},         // a negative count gives no table
        {"2147483648", 0}, // read as a signed count, it is negative
        {"2000", 1024},    // the table's bound
        {"\"0x3\"", 3},    // quotes go first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QByteArray text = QByteArray("[Main]\nSegNumber=") + c.text + "\n";
        EXPECT_EQ(modelOf(text).LoadSegmentTable().size(), c.sections);
    }
}

TEST_F(IniPlatformRead, ParseProfileIntegerWrapsIn32Bits)
{
    struct Case
    {
        const char* text;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"0", 0},
        {"123", 123},
        {"-1", 0xFFFFFFFFu},
        {"-0x10", 0xFFFFFFF0u},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0x1FFFFFFFF", 0xFFFFFFFFu},
        {"99999999999", 1215752191u}, // 99999999999 mod 2^32
        {"\t 42", 42},
        {"+", 0},
        {"- 5", 0},
        {"0o777", 511},
        {"0b", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseProfileInteger(c.text), c.value) << c.text;
}

TEST_F(IniPlatformRead, ConfigNumbersKeepTheirOwnDecimalRule)
{
    // The decimal rule of the [Config] numbers applies to the text the read
    // returns: no prefixes there.
    const ConfigModel model = modelOf("[Config]\nChipType=0x9\nXTAL=\"0x9\"\nMemType='12abc'\n");
    EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("ChipType"), 7), 0);
    EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("XTAL"), 7), 0);
    EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("MemType"), 7), 12);
}

TEST_F(IniPlatformRead, LinesMayEndInALoneCarriageReturn)
{
    struct Case
    {
        const char* name;
        QByteArray text;
    };
    const Case cases[] = {
        {"CR", "[Main]\rSegNumber=2\rSeg0=A\rSeg1=B\r[A]\rStartAddr=0x10\r[B]\rSegSize=0x20\r"},
        {"CR LF",
         "[Main]\r\nSegNumber=2\r\nSeg0=A\r\nSeg1=B\r\n[A]\r\nStartAddr=0x10\r\n[B]\r\nSegSize=0x20"},
        {"LF", "[Main]\nSegNumber=2\nSeg0=A\nSeg1=B\n[A]\nStartAddr=0x10\n[B]\nSegSize=0x20\n"},
        {"mixed", "[Main]\rSegNumber=2\nSeg0=A\r\nSeg1=B\n\r[A]\rStartAddr=0x10\r\r[B]\nSegSize=0x20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SegmentInfo> table = modelOf(c.text).LoadSegmentTable();
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table[0].name, QStringLiteral("A"));
        EXPECT_EQ(table[0].start, 0x10u);
        EXPECT_EQ(table[1].name, QStringLiteral("B"));
        EXPECT_EQ(table[1].size, 0x20u);
    }
}

TEST_F(IniPlatformRead, AByteOrderMarkAtTheStartIsSkipped)
{
    const QByteArray text =
        "\xEF\xBB\xBF[Main]\r\nSegNumber=1\r\nSeg0=All\r\n[All]\r\nSegSize=0x00200000\r\n";
    const ConfigModel model = modelOf(text);
    const std::vector<SegmentInfo> table = model.LoadSegmentTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].size, 0x00200000u);
    // The text itself is kept as stored, mark included.
    EXPECT_EQ(model.ini().text(), text);

    // Only at the very start: elsewhere the bytes belong to the line.
    const IniFile later("[S]\n\xEF\xBB\xBF"
                        "Key=1\n");
    EXPECT_FALSE(later.value("S", "Key"));
    EXPECT_TRUE(later.value("S", "\xEF\xBB\xBF"
                                 "Key"));
}

TEST_F(IniPlatformRead, TheRulesThatAlreadyMatchStay)
{
    const IniFile ini("Loose=1\n"
                      "[Sec]\n"
                      "  ; comment=1\n"
                      "  KEY  =  first  \n"
                      "key=second\n"
                      "bare line\n"
                      "[sec]\n"
                      "Other=hidden\n");
    EXPECT_FALSE(ini.value("", "Loose"));                             // keys before any section
    EXPECT_FALSE(ini.value("Sec", "; comment"));                      // comments
    EXPECT_EQ(ini.value("sEC", "Key"), QByteArray("first"));          // case, blanks, first match
    EXPECT_EQ(ini.value("Sec", "bare line"), QByteArray());           // a line without "="
    EXPECT_FALSE(ini.value("Sec", "Other"));                          // the first section of a name wins
    EXPECT_EQ(ini.readString("Sec", "Key", "", 3), QByteArray("fi")); // buffer limits
}
