#include "config/configmodel.h"

#include "config/blockreader.h"
#include "config/configfile.h"
#include "platform/profilestore.h"

#include "support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

namespace {

ConfigModel modelOf(const QByteArray& text)
{
    return ConfigModel(IniFile(text));
}

TEST(ConfigModel, DefaultTextGivesNineSectionsAndPinsNothing)
{
    const ConfigModel model = modelOf(DefaultConfigText());
    struct Expected
    {
        const char* name;
        std::uint32_t start;
        std::uint32_t size;
    };
    // "All" spans the whole range and the other eight tile it without gaps, each starting where
    // the one before ends: Logo is 0x00130000 + 0x8000 = 0x00138000, the start of Common Data. Key
    // ends at 0x001E0000 + 0x20000 = 0x00200000, the size of "All". A change to one size in the
    // default text therefore moves the starts after it.
    const Expected expected[] = {
        {"All", 0x00000000, 0x00200000},         {"Bootload", 0x00000000, 0x00010000},
        {"Main Code", 0x00010000, 0x00120000},   {"Logo", 0x00130000, 0x00008000},
        {"Common Data", 0x00138000, 0x00000800}, {"Default UsrDB", 0x00138800, 0x00007800},
        {"UsrDB", 0x00140000, 0x00080000},       {"SysDB", 0x001C0000, 0x00020000},
        {"Key", 0x001E0000, 0x00020000},
    };
    const std::vector<SegmentInfo> table = model.LoadSegmentTable();
    // Fatal on purpose: the loop below indexes expected[] by the table's size, so a longer table
    // would read past the array.
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, QLatin1String(expected[i].name));
        EXPECT_EQ(table[i].start, expected[i].start) << expected[i].name;
        EXPECT_EQ(table[i].size, expected[i].size) << expected[i].name;
    }

    EXPECT_EQ(model.workModeSetting(), ConfigModel::NotPinned);
    EXPECT_EQ(model.sectionSetting(), ConfigModel::NotPinned);
    EXPECT_TRUE(model.title().isEmpty());
    EXPECT_FALSE(model.etcOptionsDisabled());
    EXPECT_EQ(model.initTimeMs(), 500);
    // The commented lines give nothing: the profile store's value, else the default.
    ProfileStore::writeInt(QStringLiteral("Config"), QStringLiteral("ChipType"), 5);
    EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("ChipType"), 0), 5);
    EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("XTAL"), 0), 0);
}

// [Config] numbers: the decimal rule, the profile fallback and the name
// matching rules, each from a line of text.
TEST(ConfigModel, ConfigValuesFollowTheDecimalAndFallbackRules)
{
    // The stored 7 differs from the default 0 passed with the ChipType cases, so the result tells
    // the sources apart: 7 means the lookup fell through to the store, 0 that the text was present
    // but had no digits.
    ProfileStore::writeInt(QStringLiteral("Config"), QStringLiteral("ChipType"), 7);
    struct Case
    {
        const char* text;
        const char* key;
        int defaultValue;
        int expected;
    };
    // Only decimal digits count, so "0x1000" stops at the "x" and yields 0, while "4096" is read
    // in full. Only absent, empty or blank text falls through to the store; "abc" is a value, and
    // it reads as 0 despite the stored 7.
    const Case cases[] = {
        {"ProtectedStart=0x1000", "ProtectedStart", 0, 0},
        {"ProtectedStart=4096", "ProtectedStart", 0, 4096},
        {"ChipType=", "ChipType", 0, 7},     // empty counts as absent
        {"ChipType=   ", "ChipType", 0, 7},  // so do blanks only
        {";ChipType=3", "ChipType", 0, 7},   // a comment
        {"ChipType=abc", "ChipType", 0, 0},  // present, no digits
        {"FlashIf=2", "FlashIF", 0, 2},      // names match without regard to case
        {"  XTAL   =   3  ", "XTAL", 0, 3},  // blanks around name and value
        {"MemSize=+12kB", "MemSize", 0, 12}, // sign, digits up to the first other character
        {"MemType=-3", "MemType", 0, -3},
        {"COM=99999999999", "COM", 0, INT_MAX}, // saturates
        {"COM=-99999999999", "COM", 0, INT_MIN},
        {"COM=2147483647", "COM", 0, INT_MAX},
        {"COM=-2147483648", "COM", 0, INT_MIN},
        {"COM=1\r\nCOM=2", "COM", 0, 1},      // first match wins
        {"SdramModel 1", "SdramModel", 4, 4}, // no "=": present but empty
        {"Other=1", "WorkMode", 99, 99},      // missing, no profile value
    };
    for (const Case& c : cases) {
        const ConfigModel model =
            modelOf(QByteArray("[Main]\r\nSegNumber=0\r\n[Config]\r\n") + c.text + "\r\n");
        EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QLatin1String(c.key), c.defaultValue),
                  c.expected)
            << c.text;
    }
}

TEST(ConfigModel, OnlyTheFirstSectionOfANameCounts)
{
    // The two headers are the same name, since case is ignored, and they are not merged. MemType
    // sits in the second one and is never reached, so the lookup returns its default 9.
    const ConfigModel model = modelOf("[Config]\nXTAL=1\n[CONFIG]\nMemType=2\n");
    EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("XTAL"), 0), 1);
    EXPECT_EQ(model.ReadConfigValue(QStringLiteral("Config"), QStringLiteral("MemType"), 9), 9);
}

TEST(ConfigModel, SectionAndWorkModeLocks)
{
    struct Case
    {
        const char* text;
        int section;
        bool sectionPinned;
        int workMode;
        bool workModePinned;
    };
    // Two steps decide a section lock. The getter turns a negative value into 99, the unpinned
    // value, but passes a too large one on unchanged; IsSectionPinned then compares it with the
    // segment count. So 8 locks with nine entries, while 9 is returned as 9 and still does not
    // lock.
    const Case cases[] = {
        {"Section=3", 3, true, 99, false},
        {"Section=8", 8, true, 99, false},
        {"Section=9", 9, false, 99, false}, // not below the nine entries
        {"Section=99", 99, false, 99, false},
        {"Section=-1", 99, false, 99, false}, // a negative value would lock on nothing
        {"WorkMode=1", 99, false, 1, true},
        {"WorkMode=0", 99, false, 0, true},
        {"WorkMode=-2", 99, false, 99, false},
    };
    for (const Case& c : cases) {
        // The case's line is put behind the default text and must land in [Config], so that text
        // has to end inside this section.
        const ConfigModel model = modelOf(DefaultConfigText() + c.text + "\r\n");
        const int segments = int(model.LoadSegmentTable().size());
        EXPECT_EQ(model.sectionSetting(), c.section) << c.text;
        EXPECT_EQ(IsSectionPinned(model.sectionSetting(), segments), c.sectionPinned) << c.text;
        EXPECT_EQ(model.workModeSetting(), c.workMode) << c.text;
        EXPECT_EQ(IsWorkModePinned(model.workModeSetting()), c.workModePinned) << c.text;
    }
}

TEST(ConfigModel, LocksFallBackToTheProfileStore)
{
    ProfileStore::writeInt(QStringLiteral("Config"), QStringLiteral("Section"), 2);
    // A stored negative number follows the same rule as one in the text: it gives NotPinned and
    // does not lock anything.
    ProfileStore::writeInt(QStringLiteral("Config"), QStringLiteral("WorkMode"), -1);
    const ConfigModel model = modelOf(DefaultConfigText());
    EXPECT_EQ(model.sectionSetting(), 2);
    EXPECT_EQ(model.workModeSetting(), ConfigModel::NotPinned);
}

TEST(ConfigModel, TitleDisableEtcOptAndInitTime)
{
    // Both keys get a stored value that differs from the result without one, so the checks below
    // show which getter consults the store: DisableEtcOpt stays false despite the stored 1,
    // InitTimeMS takes the 800.
    ProfileStore::writeInt(QStringLiteral("Config"), QStringLiteral("DisableEtcOpt"), 1);
    ProfileStore::writeInt(QStringLiteral("Main"), QStringLiteral("InitTimeMS"), 800);

    ConfigModel model = modelOf("[Main]\r\n[Config]\r\nTitle=  Line 4 Programmer  \r\nDisableEtcOpt=\r\n");
    EXPECT_EQ(model.title(), QStringLiteral("Line 4 Programmer"));
    EXPECT_FALSE(model.etcOptionsDisabled()); // no profile step for this key
    EXPECT_EQ(model.initTimeMs(), 800);       // but for this one

    // The store still holds 800, so 250 shows that the text wins over it. The title of 300
    // characters is cut to its first 255.
    model = modelOf("[Main]\r\nInitTimeMS=250\r\n[Config]\r\nTitle=" + QByteArray(300, 'T') +
                    "\r\nDisableEtcOpt=1\r\n");
    EXPECT_EQ(model.title(), QString(255, QLatin1Char('T')));
    EXPECT_TRUE(model.etcOptionsDisabled());
    EXPECT_EQ(model.initTimeMs(), 250);
}

TEST(ConfigModel, JobRecordPathCountsFromTheProgramsDirectory)
{
    // "/" on Linux, the drive's root ("C:/") on Windows.
    const QString root = QDir::rootPath();
    const QString programDir = root + QStringLiteral("opt/line");
    // Stored to prove that it is ignored: without a JobRecord line the path stays empty. A
    // relative value is joined to the program's directory after its outer blanks are dropped, and
    // an absolute one is returned unchanged.
    ProfileStore::writeText(QStringLiteral("Config"), QStringLiteral("JobRecord"),
                            root + QStringLiteral("tmp/x"));
    EXPECT_EQ(modelOf("[Config]\r\n").jobRecordPath(programDir), QString()) << "only the text names a record";
    EXPECT_EQ(modelOf("[Config]\r\nJobRecord= records/units.jsonl \r\n").jobRecordPath(programDir),
              programDir + QStringLiteral("/records/units.jsonl"));
    const QByteArray absolute = (root + QStringLiteral("var/lib/line/units.jsonl")).toUtf8();
    EXPECT_EQ(modelOf("[Config]\r\nJobRecord=" + absolute + "\r\n").jobRecordPath(programDir),
              QString::fromUtf8(absolute));
}

// A configuration handed to an operator names its record relative to its
// own folder; it must not reach files outside that folder (the operator's
// home, say) by climbing out or through a link.
TEST(ConfigModel, ARelativeJobRecordPathStaysInsideItsFolder)
{
    QTemporaryDir root;
    const QString programDir = root.filePath(QStringLiteral("tool"));
    ASSERT_TRUE(QDir().mkpath(programDir + QStringLiteral("/records")));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("home"))));
    struct Case
    {
        const char* setting;
        bool refused;
    };
    std::vector<Case> cases = {
        {"records/units.jsonl", false}, {"units.jsonl", false},          {"new/deeper/units.jsonl", false},
        {"../.bashrc", true},           {"records/../../x.jsonl", true},
    };
#ifndef Q_OS_WIN
    // Links to folders, where the system makes them for everyone.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("home")), programDir + QStringLiteral("/out")));
    ASSERT_TRUE(QFile::link(programDir + QStringLiteral("/records"), programDir + QStringLiteral("/in")));
    cases.push_back({"in/units.jsonl", false});
    cases.push_back({"out/.bashrc", true});
    cases.push_back({"out/new/units.jsonl", true});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        QString refusal;
        const QString path = modelOf(QByteArray("[Config]\r\nJobRecord=") + c.setting + "\r\n")
                                 .jobRecordPath(programDir, &refusal);
        EXPECT_EQ(path, QDir(programDir).absoluteFilePath(QString::fromLatin1(c.setting)));
        EXPECT_EQ(!refusal.isEmpty(), c.refused) << refusal.toStdString();
        if (c.refused) {
            EXPECT_EQ(refusal,
                      QStringLiteral("The configuration's JobRecord=%1 leads out of the folder %2 that "
                                     "it counts from; a relative record path must stay inside it.")
                          .arg(QLatin1String(c.setting), QDir::toNativeSeparators(programDir)));
        }
    }
    // A path the configuration gives whole is the line's own choice.
    QString refusal;
    modelOf("[Config]\r\nJobRecord=" + QFile::encodeName(root.filePath(QStringLiteral("home/units.jsonl"))) +
            "\r\n")
        .jobRecordPath(programDir, &refusal);
    EXPECT_TRUE(refusal.isEmpty());
}

TEST(ConfigModel, GangPortsIsTheTextOnlyAndTellsAbsentFromEmpty)
{
    ProfileStore::writeText(QStringLiteral("Config"), QStringLiteral("GangPorts"), QStringLiteral("COM1"));
    EXPECT_EQ(modelOf("[Config]\r\n").gangPortsSetting(), std::nullopt) << "only the text names a gang";
    // A key with nothing behind it gives an optional that holds an empty string, whereas a missing
    // key gives nullopt. Code that uses the setting must test for presence before it looks at the
    // text.
    EXPECT_EQ(modelOf("[Config]\r\nGangPorts=\r\n").gangPortsSetting(), std::optional<QString>(QString()));
    EXPECT_EQ(modelOf("[config]\r\ngangports = COM3, COM4 \r\n").gangPortsSetting(),
              std::optional<QString>(QStringLiteral("COM3, COM4")));
}

TEST(ConfigModel, SectionAddressesFollowTheHexadecimalRules)
{
    struct Case
    {
        const char* value;
        std::uint32_t expected;
    };
    // In a value of two or more characters the second is read as "0", which is how the "x" of a
    // prefix disappears. "12345" therefore reads as hexadecimal 10345, and "0X1f" as 001f. Digits
    // count up to the first other character, so "-0x10" stops at the sign and gives 0, and a
    // number beyond 32 bits saturates instead of wrapping.
    const Case cases[] = {
        {"0x00138800", 0x00138800},
        {"00138800", 0x00138800}, // the second character is already "0"
        {"12345", 0x10345},       // the second character is taken as "0"
        {"0X1f", 0x1F},
        {"7", 7}, // one character: that digit
        {"c", 0xC},
        {"", 0},
        {"0x", 0},
        {"0x0001zz", 0x1}, // up to the first other character
        {"-0x10", 0},
        {"0x1FFFFFFFF", 0xFFFFFFFF}, // beyond 32 bits
        {"0x00000000000000000010", 0x10},
    };
    for (const Case& c : cases) {
        // The same value goes into both keys, so start and size are held to one rule.
        const ConfigModel model = modelOf(QByteArray("[Main]\nSegNumber=1\nSeg0=Part\n[Part]\nStartAddr=") +
                                          c.value + "\nSegSize=" + c.value + "\n");
        const std::vector<SegmentInfo> table = model.LoadSegmentTable();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].start, c.expected) << c.value;
        EXPECT_EQ(table[0].size, c.expected) << c.value;
    }
}

TEST(ConfigModel, SegmentCountIsBoundedAndEntriesWithoutASectionStayListed)
{
    struct Case
    {
        const char* segNumber;
        size_t expected;
    };
    // The count wraps to 32 bits before the bound of 1024 applies: 99999999999999 leaves
    // 0x107A3FFF, still positive and far above the bound, so it gives 1024 entries. Zero, negative
    // and empty counts give an empty table.
    const Case cases[] = {{"", 0}, {"0", 0}, {"-1", 0}, {"3", 3}, {"1025", 1024}, {"99999999999999", 1024}};
    for (const Case& c : cases) {
        const ConfigModel model =
            modelOf(QByteArray("[Main]\nSegNumber=") + c.segNumber +
                    "\nSeg0=Boot\nSeg2=Absent\n[boot]\nStartAddr=0x100\nSegSize=0x200\n");
        const std::vector<SegmentInfo> table = model.LoadSegmentTable();
        ASSERT_EQ(table.size(), c.expected) << c.segNumber;
        // The small counts here are all 0, so there are no rows to look at; the others have at
        // least the three rows indexed below.
        if (c.expected < 3)
            continue;
        // The name keeps the spelling of the Seg0 line, although the section found for it is
        // written [boot].
        EXPECT_EQ(table[0].name, QStringLiteral("Boot"));
        EXPECT_EQ(table[0].start, 0x100u);
        EXPECT_EQ(table[0].size, 0x200u);
        // "Seg1" is missing and "Absent" names no section: listed with 0, 0.
        EXPECT_TRUE(table[1].name.isEmpty());
        EXPECT_EQ(table[1].start, 0u);
        EXPECT_EQ(table[2].name, QStringLiteral("Absent"));
        EXPECT_EQ(table[2].size, 0u);
    }
}

TEST(ConfigModel, SegmentNamesKeepAtMost254Characters)
{
    const QByteArray longName(300, 'N');
    // The header carries only the first 254 characters. The start of 0x40 thus proves that the
    // section is looked up by the shortened name, not by the full 300.
    const ConfigModel model =
        modelOf("[Main]\nSegNumber=1\nSeg0=" + longName + "\n[" + longName.left(254) + "]\nStartAddr=0x40\n");
    const std::vector<SegmentInfo> table = model.LoadSegmentTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].name, QString(254, QLatin1Char('N')));
    EXPECT_EQ(table[0].start, 0x40u);
}

// A text longer than any block (a sparse file of 64 GiB, say) is refused
// by its length before anything is read or allocated.
TEST(ConfigModel, AnIniTextLargerThanABlockIsRefusedBeforeItIsRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.ini"));
    writeTestFile(path, "[Main]\r\n");
    ASSERT_TRUE(QFile::resize(path, qint64(64) << 30));
    ConfigModel model;
    QString error;
    EXPECT_FALSE(model.load(path, &error));
    EXPECT_EQ(error,
              QStringLiteral("%1 is 68719476736 bytes long, more than a configuration can hold (16 MiB).")
                  .arg(shownPath(path)));
    // The largest text a block holds is read.
    ASSERT_TRUE(QFile::resize(path, qint64(ConfigBlock::MaxTextLength)));
    EXPECT_TRUE(model.load(path, &error)) << error.toStdString();
}

// The index of a text reads into the text itself: copies and moves, and a
// text whose first holder has gone, read the same.
TEST(ConfigModel, AReadTextSurvivesCopiesAndMoves)
{
    std::optional<IniFile> first;
    first.emplace(QByteArray("[Main]\r\nSegNumber=1\r\nSeg0=Only\r\n[only]\r\nStartAddr=0x10\r\n"));
    IniFile copy = *first;
    IniFile moved = std::move(*first);
    first.reset();
    for (const IniFile* ini : {&copy, &moved}) {
        EXPECT_EQ(ini->value("main", "segnumber"), QByteArray("1"));
        EXPECT_EQ(ini->value("ONLY", "startaddr"), QByteArray("0x10"));
        EXPECT_EQ(ini->value("Only", "SegSize"), std::nullopt);
    }
    copy = IniFile(QByteArray("[Other]\r\nKey=2\r\n"));
    EXPECT_EQ(copy.value("Main", "SegNumber"), std::nullopt);
    EXPECT_EQ(copy.value("other", "key"), QByteArray("2"));
    EXPECT_EQ(moved.value("Main", "Seg0"), QByteArray("Only"));
}

TEST(ConfigModel, UnreadableIniFileIsAnErrorNamingIt)
{
    QTemporaryDir dir;
    // The directory is new and empty, so the file cannot exist. load() has to report this through
    // both its result and the error text.
    const QString path = dir.filePath(QStringLiteral("_Tamsrun.tmp"));
    ConfigModel model;
    QString error;
    EXPECT_FALSE(model.load(path, &error));
    EXPECT_EQ(error, QStringLiteral("%1 was not found.").arg(shownPath(path)));
}

} // namespace
