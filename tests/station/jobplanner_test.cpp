// The job planner, the one set of rules of both faces: what the
// configuration pins, where a value not given comes from, what is refused
// before anything starts, and the words each face uses for it.
#include "station/jobplanner.h"

#include "config/configfile.h"
#include "platform/portdirectory.h"
#include "platform/profilestore.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Readable failures for Qt texts.
std::string text(const QString& value)
{
    return value.toStdString();
}

class JobPlannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Two COM numbers with something behind them, so that the command
        // line finds a device for each.
        for (unsigned com : {3u, 4u}) {
            writeTestFile(device(com), QByteArray());
            PortDirectory::registerPort(com, device(com));
        }
    }

    void TearDown() override
    {
        for (unsigned com : {3u, 4u})
            PortDirectory::unregisterPort(com);
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString device(unsigned com) const { return path(QStringLiteral("device-COM%1").arg(com)); }

    // The built-in configuration with these lines at the top of [Config].
    static ConfigModel configWith(const QByteArray& lines = {})
    {
        QByteArray text = DefaultConfigText();
        text.replace("[Config]\r\n", "[Config]\r\n" + lines);
        return ConfigModel(IniFile(text));
    }

    // An erase of the Logo on COM3, as a face asks for it.
    static JobChoices erase(PlanFace face = PlanFace::CommandLine)
    {
        JobChoices choices;
        choices.face = face;
        choices.ports = {QStringLiteral("COM3")};
        choices.mode = QStringLiteral("erase");
        choices.section = QStringLiteral("Logo");
        return choices;
    }

    // The refusal of the choices, failing the test when they are planned.
    static QString refusal(const JobChoices& choices, const ConfigModel& config = configWith())
    {
        QString error;
        const std::optional<JobPlan> plan = PlanJob(choices, config, &error);
        EXPECT_FALSE(plan) << "planned, not refused";
        return error;
    }

    // The plan of the choices, failing the test with the refusal.
    static JobPlan planned(const JobChoices& choices, const ConfigModel& config = configWith())
    {
        QString error;
        const std::optional<JobPlan> plan = PlanJob(choices, config, &error);
        EXPECT_TRUE(plan) << text(error);
        return plan.value_or(JobPlan());
    }

    QTemporaryDir m_dir;
};

using Change = std::function<void(JobChoices&)>;

TEST_F(JobPlannerTest, AValueThatTheConfigurationPinsCannotBeOverridden)
{
    struct Case
    {
        const char* lines;
        Change change;
        const char* refusal; // empty: planned
        WorkMode mode;
        const char* section;
        int chip;
    };
    const Case cases[] = {
        {"WorkMode=1\r\n",
         [](JobChoices& c) { c.mode = "download"; },
         "The configuration fixes the mode to erase; --mode download cannot be used.",
         {},
         "",
         0},
        {"WorkMode=1\r\n", [](JobChoices& c) { c.mode.clear(); }, "", WorkMode::Erase, "Logo", 0},
        {"WorkMode=1\r\n", [](JobChoices& c) { c.mode = "ERASE"; }, "", WorkMode::Erase, "Logo", 0},
        {"WorkMode=2\r\n",
         [](JobChoices& c) { c.mode = "1"; },
         "The configuration fixes the mode to dump; --mode 1 cannot be used.",
         {},
         "",
         0},
        {"Section=3\r\n",
         [](JobChoices& c) { c.section = "All"; },
         "The configuration fixes the section to \"Logo\"; --section All cannot be used.",
         {},
         "",
         0},
        {"Section=1\r\n", [](JobChoices& c) { c.section.clear(); }, "", WorkMode::Erase, "Bootload", 0},
        {"Section=3\r\n", [](JobChoices& c) { c.section = "3"; }, "", WorkMode::Erase, "Logo", 0},
        // A section number beyond the table pins nothing.
        {"Section=9\r\n", [](JobChoices& c) { c.section = "All"; }, "", WorkMode::Erase, "All", 0},
        {"DisableEtcOpt=1\r\nChipType=5\r\n",
         [](JobChoices& c) { c.targetOptions[0] = "TQ664"; },
         "The configuration fixes the target options (DisableEtcOpt); --chip cannot change them.",
         {},
         "",
         0},
        {"DisableEtcOpt=1\r\nXTAL=2\r\n",
         [](JobChoices& c) { c.targetOptions[1] = "27 MHz"; },
         "The configuration fixes the target options (DisableEtcOpt); --xtal cannot change them.",
         {},
         "",
         0},
        // The value the configuration gives may be given again.
        {"DisableEtcOpt=1\r\nChipType=5\r\n", [](JobChoices& c) { c.targetOptions[0] = "tq205"; }, "",
         WorkMode::Erase, "Logo", 5},
        {"DisableEtcOpt=1\r\nChipType=5\r\n", [](JobChoices&) {}, "", WorkMode::Erase, "Logo", 5},
        // Without DisableEtcOpt the configuration's value is only the default.
        {"ChipType=5\r\n", [](JobChoices& c) { c.targetOptions[0] = "TQ664"; }, "", WorkMode::Erase, "Logo",
         19},
        {"ChipType=40\r\n",
         [](JobChoices&) {},
         "The configuration or the profile store selects position 40 of the Chip Type list, which has no "
         "such entry; give --chip.",
         {},
         "",
         0},
    };
    for (const Case& c : cases) {
        JobChoices choices = erase();
        c.change(choices);
        SCOPED_TRACE(std::string(c.lines) + " mode " + text(choices.mode) + " section " +
                     text(choices.section));
        const ConfigModel config = configWith(c.lines);
        if (*c.refusal) {
            EXPECT_EQ(text(refusal(choices, config)), c.refusal);
            continue;
        }
        const JobPlan plan = planned(choices, config);
        EXPECT_EQ(plan.mode, c.mode);
        EXPECT_EQ(text(plan.section.name), c.section);
        EXPECT_EQ(plan.params.workMode, std::uint8_t(c.mode)) << "the record the board gets";
        EXPECT_EQ(plan.optionPositions[TargetOption::ChipType], c.chip);
    }
}

// An option not given comes from the configuration text, and where the text
// gives none from the profile store, as the window's lists do; the text
// wins over the store.
TEST_F(JobPlannerTest, WhatIsNotGivenComesFromTheConfigurationThenTheProfileStore)
{
    const QString config = QStringLiteral("Config");
    ProfileStore::writeInt(config, QStringLiteral("WorkMode"), 2);
    ProfileStore::writeInt(config, QStringLiteral("Section"), 3);
    ProfileStore::writeInt(config, QStringLiteral("ChipType"), 19);
    JobChoices choices = erase();
    choices.mode.clear();
    choices.section.clear();
    choices.file = path(QStringLiteral("dump.bin"));

    JobPlan plan = planned(choices);
    EXPECT_EQ(plan.mode, WorkMode::Dump);
    EXPECT_EQ(text(plan.section.name), "Logo");
    EXPECT_EQ(plan.optionPositions[TargetOption::ChipType], 19);
    EXPECT_EQ(plan.params.chipCode, 64) << "position 19 is chip code 64";

    plan = planned(choices, configWith("WorkMode=1\r\nSection=1\r\nChipType=5\r\n"));
    EXPECT_EQ(plan.mode, WorkMode::Erase);
    EXPECT_EQ(text(plan.section.name), "Bootload");
    EXPECT_EQ(plan.optionPositions[TargetOption::ChipType], 5);
}

// The production line's settings that only the text gives: the record
// file (from the configured program's folder), the read-back, the
// compression; each given choice wins.
TEST_F(JobPlannerTest, TheLinesRecordVerifyAndCompressionComeFromTheText)
{
    const QString image = path(QStringLiteral("image.bin"));
    writeTestFile(image, patternBytes(1000));
    JobChoices choices = erase();
    choices.mode = QStringLiteral("download");
    choices.file = image;
    choices.configuredProgram = path(QStringLiteral("quorvell"));
    const ConfigModel config = configWith("JobRecord=units.jsonl\r\nVerify=1\r\nCompression=best\r\n");

    JobPlan plan = planned(choices, config);
    EXPECT_EQ(plan.recordPath, path(QStringLiteral("units.jsonl")));
    EXPECT_TRUE(plan.verify);
    EXPECT_EQ(plan.compression, ImageCompression::Best);
    EXPECT_EQ(plan.checkedLength, 1000);

    choices.recordPath = path(QStringLiteral("other.jsonl"));
    choices.compression = ImageCompression::Default;
    plan = planned(choices, config);
    EXPECT_EQ(plan.recordPath, path(QStringLiteral("other.jsonl")));
    EXPECT_EQ(plan.compression, ImageCompression::Default);

    plan = planned(choices);
    EXPECT_FALSE(plan.verify);
    choices.verify = true;
    EXPECT_TRUE(planned(choices).verify);
}

// What both faces refuse in the same words, before any port is opened.
TEST_F(JobPlannerTest, FilesAndSettingsThatCannotWorkAreRefusedByBothFaces)
{
    const QString folder = path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = path(QStringLiteral("missing.bin"));
    const QString empty = path(QStringLiteral("empty.bin"));
    writeTestFile(empty, QByteArray());
    const QString image = path(QStringLiteral("image.bin"));
    writeTestFile(image, patternBytes(1000));
    struct Case
    {
        const char* what;
        const char* lines;
        Change change;
        QString refusal;
    };
    const auto download = [](const QString& file) {
        return [file](JobChoices& c) {
            c.mode = QStringLiteral("download");
            c.file = file;
        };
    };
    const auto dump = [](const QString& file) {
        return [file](JobChoices& c) {
            c.mode = QStringLiteral("dump");
            c.file = file;
        };
    };
    std::vector<Case> cases = {
        {"a download without a file", "", download(QString()), "Please choose to download files!"},
        {"a dump without a file", "", dump(QString()), "Please choose to dump files!"},
        {"a dump into a directory", "", dump(folder),
         QStringLiteral("%1 is not a regular file: it is a directory.").arg(shownPath(folder))},
        {"a download of a missing file", "", download(missing),
         QStringLiteral("%1 was not found.").arg(shownPath(missing))},
        {"a download of an empty file", "", download(empty),
         QStringLiteral("%1 is empty: there is nothing to download.").arg(shownPath(empty))},
        {"a compression the configuration gets wrong", "Compression=fast\r\n", download(image),
         "The configuration sets Compression=fast, which is not a compression; use best or default."},
    };
#ifndef Q_OS_WIN
    // A file of the system that reports a page of bytes and holds a few.
    const QString shortOfItsSize = QStringLiteral("/sys/devices/system/cpu/online");
    if (QFileInfo(shortOfItsSize).size() > readTestFile(shortOfItsSize).size())
        cases.push_back({"a file that holds fewer bytes than its size says", "", download(shortOfItsSize),
                         QStringLiteral("%1 does not read as the %2 bytes its size gives (a file of the "
                                        "system, such as one under /proc or /sys); copy it into a regular "
                                        "file and download that.")
                             .arg(shortOfItsSize)
                             .arg(QFileInfo(shortOfItsSize).size())});
    else
        ADD_FAILURE() << "this system has no file that holds fewer bytes than its size says";
#endif
    for (const Case& c : cases) {
        for (PlanFace face : {PlanFace::CommandLine, PlanFace::Window}) {
            SCOPED_TRACE(std::string(c.what) + (face == PlanFace::Window ? ", window" : ", command line"));
            JobChoices choices = erase(face);
            c.change(choices);
            EXPECT_EQ(text(refusal(choices, configWith(c.lines))), text(c.refusal));
        }
    }

    // Only a download reads the compression; an option given wins over it.
    EXPECT_EQ(planned(erase(), configWith("Compression=fast\r\n")).mode, WorkMode::Erase);
    JobChoices choices = erase();
    download(image)(choices);
    choices.compression = ImageCompression::Best;
    EXPECT_EQ(planned(choices, configWith("Compression=fast\r\n")).compression, ImageCompression::Best);
}

// Where the faces' words differ, each names its own controls: the window
// its lists and Repeat, the command line its options.
TEST_F(JobPlannerTest, EachFaceNamesItsOwnControls)
{
    const QString tooLong = path(QStringLiteral("long.bin"));
    writeTestFile(tooLong, QByteArray(0x8001, 'x'));
    struct Case
    {
        const char* what;
        Change change;
        QString commandLine; // the refusal; empty: planned
        QString window;
    };
    std::vector<Case> cases = {
        {"no mode", [](JobChoices& c) { c.mode.clear(); },
         "Choose a mode with --mode download, erase or dump.", "Choose a mode in the Mode list."},
        {"no section", [](JobChoices& c) { c.section.clear(); },
         "Choose a section with --section; --list-sections shows them.",
         "Choose a section in the Section list."},
        {"a port that is not one", [](JobChoices& c) { c.ports = {QStringLiteral("LPT1")}; },
         "--port takes a COM name such as COM3 or a device path, not \"LPT1\".",
         "Choose a port in the Serial Port list."},
        {"no port at all", [](JobChoices& c) { c.ports = {QString()}; },
         "--port 1 is empty; give a COM name such as COM3 or a device path.",
         "Choose a port in the Serial Port list."},
        {"a dump of board after board",
         [this](JobChoices& c) {
             c.mode = QStringLiteral("dump");
             c.file = path(QStringLiteral("dump.bin"));
             c.loop = true;
         },
         "--loop runs downloads and erases; a dump of board after board would write over the last board's "
         "file.",
         "Repeat runs downloads and erases; a dump of board after board would write over the last board's "
         "file."},
        {"a file too long for the section",
         [tooLong](JobChoices& c) {
             c.mode = QStringLiteral("download");
             c.file = tooLong;
         },
         QStringLiteral("File length out of the segment size! %1 is 32769 bytes long; section \"Logo\" holds "
                        "32768 bytes.")
             .arg(shownPath(tooLong)),
         "File length out of the segment size!"},
        {"a port of a gang named twice",
         [](JobChoices& c) {
             c.ports = {QStringLiteral("COM3"), QStringLiteral("com03")};
         },
         "\"COM3\" and \"com03\" are the same port; give each port once.",
         "Entry 2 of the configuration's GangPorts, \"com03\", names the port of entry 1 again; give each "
         "port "
         "once."},
        // On the command line {port} names each port's dump file; in a file
        // that the window's dialog chose it is only a name.
        {"{port} in a download's file",
         [this](JobChoices& c) {
             c.mode = QStringLiteral("download");
             c.file = path(QStringLiteral("{port}.bin"));
             writeTestFile(c.file, patternBytes(100));
         },
         "--file takes {port} only for a dump; a download sends the same image to every port.", ""},
        {"a gang's dump without {port}",
         [this](JobChoices& c) {
             c.mode = QStringLiteral("dump");
             c.file = path(QStringLiteral("dump.bin"));
             c.ports = {QStringLiteral("COM3"), QStringLiteral("COM4")};
         },
         "A dump on several ports needs {port} in --file, so that each port's bytes go to a file of their "
         "own.",
         ""},
    };
#ifndef Q_OS_WIN
    // Linux knows which COM numbers have a device (Windows names one for
    // every number). The window opens the port to find out, and says why it
    // did not open.
    cases.push_back({"a COM number without a device",
                     [](JobChoices& c) { c.ports = {QStringLiteral("COM977")}; },
                     "COM977 has no device on this machine; --list-ports shows the ports.", ""});
#endif
    for (const Case& c : cases) {
        for (PlanFace face : {PlanFace::CommandLine, PlanFace::Window}) {
            SCOPED_TRACE(std::string(c.what) + (face == PlanFace::Window ? ", window" : ", command line"));
            JobChoices choices = erase(face);
            c.change(choices);
            const QString& expected = face == PlanFace::Window ? c.window : c.commandLine;
            if (expected.isEmpty())
                planned(choices);
            else
                EXPECT_EQ(text(refusal(choices)), text(expected));
        }
    }

    // The window's gang dumps each port into a file of its own.
    JobChoices gang = erase(PlanFace::Window);
    gang.mode = QStringLiteral("dump");
    gang.file = path(QStringLiteral("dump.bin"));
    gang.ports = {QStringLiteral("COM3"), QStringLiteral("COM4")};
    const JobPlan plan = planned(gang);
    ASSERT_EQ(plan.ports.size(), 2u);
    EXPECT_EQ(plan.ports[0].file, path(QStringLiteral("dump-COM3.bin")));
    EXPECT_EQ(plan.ports[1].file, path(QStringLiteral("dump-COM4.bin")));
}

// A gang's ports by the gang's rules: no port twice however it is written,
// at most 64, no empty entry, and each port's dump in a file of its own.
TEST_F(JobPlannerTest, AGangsPortsAreCheckedBeforeAnyPortOpens)
{
    QStringList sixtyFive;
    for (int n = 1; n <= 65; ++n)
        sixtyFive << QStringLiteral("COM%1").arg(n);
    struct Case
    {
        const char* what;
        QStringList ports;
        QString refusal;
    };
    std::vector<Case> cases = {
        {"a port twice",
         {"COM3", "COM4", "COM3"},
         "\"COM3\" and \"COM3\" are the same port; give each port once."},
        {"more than 64 ports", sixtyFive, "--port is given 65 times; a gang drives at most 64 ports."},
        {"an empty entry", {"COM3", ""}, "--port 2 is empty; give a COM name such as COM3 or a device path."},
    };
#ifndef Q_OS_WIN
    // One device under two names: a COM name and the device behind it, a
    // device and a link to it.
    const QString link = path(QStringLiteral("usb-Quorvell_Board-if00"));
    ASSERT_TRUE(QFile::link(device(3), link));
    cases.push_back(
        {"a COM name and its device",
         {"COM3", device(3)},
         QStringLiteral("COM3 and %1 are the same port (%1); give each port once.").arg(device(3))});
    cases.push_back(
        {"a device and a link to it",
         {device(4), device(3), link},
         QStringLiteral("%1 and %2 are the same port (%2); give each port once.").arg(device(3), link)});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobChoices choices = erase();
        choices.ports = c.ports;
        EXPECT_EQ(text(refusal(choices)), text(c.refusal));
    }

    JobChoices choices = erase();
    choices.ports = sixtyFive.mid(0, 64);
    const JobPlan plan = planned(choices);
    ASSERT_EQ(plan.ports.size(), 64u);
    EXPECT_EQ(text(plan.ports[63].portName), "COM64");

    // A loop waits for a port that has no device yet.
    choices.ports = QStringList{QStringLiteral("COM3"), QStringLiteral("COM977")};
    choices.loop = true;
    EXPECT_EQ(planned(choices).ports.size(), 2u);
}

#ifndef Q_OS_WIN
// Two ports whose dump files are one file (a link between them) would
// write over each other: refused, naming both ports and the file.
TEST_F(JobPlannerTest, TwoDumpsIntoOneFileAreRefused)
{
    const QString target = path(QStringLiteral("dump-COM4.bin"));
    writeTestFile(target, "an earlier dump");
    ASSERT_TRUE(QFile::link(target, path(QStringLiteral("dump-COM3.bin"))));
    for (PlanFace face : {PlanFace::CommandLine, PlanFace::Window}) {
        JobChoices choices = erase(face);
        choices.mode = QStringLiteral("dump");
        choices.file =
            path(face == PlanFace::Window ? QStringLiteral("dump.bin") : QStringLiteral("dump-{port}.bin"));
        choices.ports = {QStringLiteral("COM3"), QStringLiteral("COM4")};
        EXPECT_EQ(text(refusal(choices)),
                  text(QStringLiteral("The dumps of COM3 and COM4 would both go to %1.").arg(target)));
    }
    EXPECT_EQ(readTestFile(target), QByteArray("an earlier dump"));
}
#endif

} // namespace
