// What quorvell-cli refuses before it opens the port. The port given here
// has no device behind it, so any of these that reached the port would end
// with exit code 3 instead.

#include "tests/e2e/clirunner.h"

namespace {

// One command line that must be refused. The first field labels a failure, and the last is a piece
// of the expected error output, not all of it.
struct CheckCase
{
    const char* what;
    QStringList arguments;
    const char* message;
};

} // namespace

TEST_F(EndToEndTest, JobChecksComeBeforeThePort)
{
    // One byte over the section's size, and below it a file of exactly that size, so both sides of
    // the limit are tried.
    const QString tooLong = writeFile(QStringLiteral("long.bin"), QByteArray(Logo.size + 1, 'x'));
    const QString exact = writeFile(QStringLiteral("exact.bin"), QByteArray(Logo.size, 'x'));
    // Nothing creates this path in the test's directory, so opening it fails whatever ports the
    // machine has.
    const QString port = path(QStringLiteral("no-such-tty"));
    const CheckCase cases[] = {
        {"no file to download",
         {"--mode", "download", "--section", "Logo"},
         "Please choose to download files!"},
        {"no file to dump", {"--mode", "dump", "--section", "Logo"}, "Please choose to dump files!"},
        {"file longer than the section",
         {"--mode", "download", "--section", "Logo", "--file", tooLong},
         "File length out of the segment size!"},
        {"missing file",
         {"--mode", "download", "--section", "Logo", "--file", path(QStringLiteral("missing.bin"))},
         "was not found"},
        {"unknown section", {"--mode", "erase", "--section", "Nowhere"}, "Unknown section \"Nowhere\""},
        {"unknown chip", {"--mode", "erase", "--section", "Logo", "--chip", "TQ999"}, "Unknown Chip Type"},
        {"chip position out of the list",
         {"--mode", "erase", "--section", "Logo", "--chip", "23"},
         "Unknown Chip Type"},
        {"unknown mode", {"--mode", "flash", "--section", "Logo"}, "Unknown mode"},
        {"no mode", {"--section", "Logo"}, "Choose a mode"},
        {"no section", {"--mode", "erase"}, "Choose a section"},
    };
    // The arguments are copied before the port is added, since the case is const and the stream
    // operator changes the list on its left.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult run = runCli(QStringList(c.arguments) << "--port" << port);
        // Exit code 2 stands for refused arguments. Together with the message it shows that the
        // intended check refused the job and not some other one.
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }

    // A file exactly as long as the section passes the checks and reaches
    // the port, which is not there.
    const CliResult run =
        runCli({"--mode", "download", "--section", "Logo", "--file", exact, "--port", port});
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Can't open port!"))) << run.err.toStdString();
}

TEST_F(EndToEndTest, ConfiguredLocksHoldOnTheCommandLine)
{
    QByteArray text = readTestFile(configPath());
    // A leading semicolon turns a key into a comment, so each replacement switches one setting on.
    // The messages expected below show what the values select: mode 1 is erase and section 3 is
    // Logo.
    text.replace(";WorkMode=0", "WorkMode=1");
    text.replace(";Section=0", "Section=3");
    text.replace(";DisableEtcOpt=1", "DisableEtcOpt=1");
    const QString config = writeFile(QStringLiteral("locked.ini"), text);
    const QString port = path(QStringLiteral("no-such-tty"));

    // Each of these asks for something other than what the configuration fixes, and the message
    // must say which setting stands in the way.
    const struct
    {
        QStringList arguments;
        const char* message;
    } refused[] = {
        {{"--mode", "download"}, "fixes the mode to erase"},
        {{"--section", "All"}, "fixes the section to \"Logo\""},
        {{"--chip", "TQ664"}, "fixes the target options"},
    };
    for (const auto& c : refused) {
        const CliResult run = runCli(QStringList(c.arguments) << "--config" << config << "--port" << port);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }

    // The pinned values stand in for the options not given: the job gets as
    // far as the port.
    const CliResult run = runCli({"--config", config, "--port", port, "--chip", "0"});
    // Neither a mode nor a section was given, which alone would end with 2, as the table of the
    // first test shows. Code 3 means that both came from the configuration. Chip 0 passes under
    // the same lock that refuses TQ664.
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
}

// A gang's list of ports and a station's loop are checked by the rules the
// window's "GangPorts" follows, before any port is opened.
TEST_F(EndToEndTest, PortListsAndLoopsAreCheckedBeforeThePort)
{
    const QString port = path(QStringLiteral("no-such-tty"));
    // One port over the limit of 64. The names COM1 to COM65 all differ, so the rule against
    // repeated ports cannot be what refuses the list.
    QStringList sixtyFive;
    for (int n = 1; n <= 65; ++n)
        sixtyFive << "--port" << QStringLiteral("COM%1").arg(n);
    // Ports are compared without regard to case, and the message quotes both spellings as given.
    // An empty port has no name to quote, so it is named by its position, counted from 1.
    const CheckCase cases[] = {
        {"a port given twice",
         {"--port", "COM3", "--port", "com3"},
         "\"COM3\" and \"com3\" are the same port; give each port once."},
        {"more than 64 ports", sixtyFive, "--port is given 65 times; a gang drives at most 64 ports."},
        {"an empty port", {"--port", port, "--port", ""}, "--port 2 is empty"},
        {"not a port",
         {"--port", "LPT1"},
         "--port takes a COM name such as COM3 or a device path, not \"LPT1\"."},
        {"units without a loop", {"--port", port, "--units", "3"}, "--units counts the boards of a loop"},
        {"no units", {"--port", port, "--loop", "--units", "0"}, "--units takes a number of boards from 1"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A valid mode and section are added to every case, so that their absence cannot be the
        // reason for the refusal.
        const CliResult run = runCli(QStringList(c.arguments) << "--mode"
                                                              << "erase"
                                                              << "--section"
                                                              << "Logo");
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
    // This stands outside the table because the loop above adds "--mode erase", and a second mode
    // would be refused for being given twice. Each board of the loop would dump into the same
    // file.
    const CliResult dump = runCli({"--port", port, "--loop", "--mode", "dump", "--section", "Logo", "--file",
                                   path(QStringLiteral("dump.bin"))});
    EXPECT_EQ(dump.exitCode, 2) << dump.err.toStdString();
    EXPECT_TRUE(dump.err.contains(QLatin1String("a dump of board after board would write over")))
        << dump.err.toStdString();
}

// An option that takes one value, given twice, would drop one of the two
// without a word: it is refused before anything starts.
TEST_F(EndToEndTest, AnOptionOfOneValueGivenTwiceIsRefused)
{
    const QString port = path(QStringLiteral("no-such-tty"));
    // Only the first case looks for the quoted values, in the order given; the others look for the
    // count. The last one repeats the same path, so even two equal values are refused. Four of the
    // cases name no section, and the complaint about the repeated option must appear all the same.
    const CheckCase cases[] = {
        {"the mode", {"--mode", "dump", "--mode", "erase"}, "--mode is given 2 times (\"dump\", \"erase\")"},
        {"the section",
         {"--mode", "erase", "--section", "Logo", "--section", "All"},
         "--section is given 2 times"},
        {"a target option", {"--mode", "erase", "--chip", "0", "--chip", "1"}, "--chip is given 2 times"},
        {"a limit",
         {"--mode", "erase", "--silence-limit", "5", "--silence-limit", "0"},
         "--silence-limit is given 2 times"},
        {"the configuration",
         {"--mode", "erase", "--config", configPath(), "--config", configPath()},
         "--config is given 2 times"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        // runCli adds its own "--config" only where the arguments have none, so the configuration
        // case keeps exactly two and the others get one.
        const CliResult run = runCli(QStringList(c.arguments) << "--port" << port);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String("give it once"))) << run.err.toStdString();
    }
}
