// quorvell-cli's command line as it reads it: the options and their
// values, the bounds of the numbers, what it refuses before it looks at
// the configuration, its help, and the job it hands to the planner.
#include "cli/clirequest.h"

#include <gtest/gtest.h>

namespace {

std::string text(const QString& value)
{
    return value.toStdString();
}

struct Parsed
{
    std::optional<CliArguments> arguments;
    QString error;
    QString help;
};

Parsed parse(const QStringList& arguments)
{
    Parsed parsed;
    parsed.arguments = ParseCliArguments(QStringList{QStringLiteral("quorvell-cli")} + arguments,
                                         &parsed.error, &parsed.help);
    return parsed;
}

TEST(CliArguments, EveryOptionReachesItsField)
{
    const Parsed parsed = parse({"--port",
                                 "COM3",
                                 "--port",
                                 "/dev/ttyUSB0",
                                 "--mode",
                                 "Download",
                                 "--section",
                                 "Logo",
                                 "--file",
                                 "image.bin",
                                 "--config",
                                 "line.ini",
                                 "--chip",
                                 "TQ664",
                                 "--xtal",
                                 "2",
                                 "--flash-if",
                                 "SPI Flash",
                                 "--mem-type",
                                 "DDRAM",
                                 "--mem-size",
                                 "128Mbit",
                                 "--sdram-mode",
                                 "burst",
                                 "--boot-wait",
                                 " 5 ",
                                 "--silence-limit",
                                 "7",
                                 "--compression",
                                 "BEST",
                                 "--json",
                                 "--verify",
                                 "--record",
                                 "units.jsonl",
                                 "--loop",
                                 "--units",
                                 "3"});
    ASSERT_TRUE(parsed.arguments) << text(parsed.error);
    const CliArguments& a = *parsed.arguments;
    EXPECT_EQ(a.command, CliCommand::Job);
    EXPECT_EQ(a.ports, (QStringList{"COM3", "/dev/ttyUSB0"}));
    EXPECT_EQ(text(a.mode), "Download");
    EXPECT_EQ(text(a.section), "Logo");
    EXPECT_EQ(text(a.file), "image.bin");
    EXPECT_EQ(text(a.configPath), "line.ini");
    const std::array<QString, 6> options = {"TQ664", "2", "SPI Flash", "DDRAM", "128Mbit", "burst"};
    EXPECT_EQ(a.targetOptions, options);
    EXPECT_EQ(a.bootWaitSeconds, 5);
    EXPECT_EQ(a.silenceLimitSeconds, 7);
    EXPECT_EQ(a.compression, ImageCompression::Best);
    EXPECT_TRUE(a.json);
    EXPECT_TRUE(a.verify);
    EXPECT_EQ(text(a.recordPath), "units.jsonl");
    EXPECT_TRUE(a.loop);
    EXPECT_EQ(a.units, 3);
}

TEST(CliArguments, WhatIsNotGivenIsLeftToTheConfiguration)
{
    const Parsed parsed = parse({"-port", "COM3"}); // a single dash before a long option
    ASSERT_TRUE(parsed.arguments) << text(parsed.error);
    const CliArguments& a = *parsed.arguments;
    EXPECT_EQ(a.ports, QStringList{"COM3"});
    EXPECT_TRUE(a.mode.isEmpty() && a.section.isEmpty() && a.file.isEmpty() && a.configPath.isEmpty());
    for (const QString& option : a.targetOptions)
        EXPECT_TRUE(option.isEmpty());
    EXPECT_EQ(a.bootWaitSeconds, 60);
    EXPECT_EQ(a.silenceLimitSeconds, -1) << "from the section's size";
    EXPECT_FALSE(a.compression) << "from [Config] Compression";
    EXPECT_FALSE(a.verify || a.json || a.loop);
    EXPECT_EQ(a.units, 0);
}

// The numbers are bounded where the timers and the count need it, and the
// bounds themselves are accepted.
TEST(CliArguments, NumbersOutsideTheirBoundsAreRefusedNamingTheValue)
{
    struct Case
    {
        QStringList arguments;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {{"--boot-wait", "0"}, ""},
        {{"--boot-wait", "86400"}, ""},
        {{"--boot-wait", "86401"}, "--boot-wait takes a number of seconds from 0 to 86400, not \"86401\"."},
        {{"--boot-wait", "-1"}, "--boot-wait takes a number of seconds from 0 to 86400, not \"-1\"."},
        {{"--boot-wait", "2147484"},
         "--boot-wait takes a number of seconds from 0 to 86400, not \"2147484\"."},
        {{"--boot-wait", "soon"}, "--boot-wait takes a number of seconds from 0 to 86400, not \"soon\"."},
        {{"--silence-limit", "0"}, ""},
        {{"--silence-limit", "99999999999"},
         "--silence-limit takes a number of seconds from 0 to 86400, not \"99999999999\"."},
        {{"--loop", "--units", "1"}, ""},
        {{"--loop", "--units", "1000000"}, ""},
        {{"--loop", "--units", "0"}, "--units takes a number of boards from 1 to 1000000, not \"0\"."},
        {{"--loop", "--units", "1000001"},
         "--units takes a number of boards from 1 to 1000000, not \"1000001\"."},
        {{"--loop", "--units", "three"},
         "--units takes a number of boards from 1 to 1000000, not \"three\"."},
        {{"--units", "3"}, "--units counts the boards of a loop; give --loop too."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.arguments.join(' ')));
        const Parsed parsed = parse(c.arguments);
        EXPECT_EQ(parsed.arguments.has_value(), !*c.error);
        EXPECT_EQ(text(parsed.error), c.error);
    }
    EXPECT_EQ(parse({"--boot-wait", "86400"}).arguments->bootWaitSeconds, 86400);
    EXPECT_EQ(parse({"--loop", "--units", "1000000"}).arguments->units, 1000000);
}

TEST(CliArguments, UnknownOptionsValuesAndArgumentsAreUsageErrors)
{
    struct Case
    {
        QStringList arguments;
        const char* error;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "Unknown option 'frobnicate'."},
        {{"--port"}, "Missing value after '--port'."},
        {{"--mode", "erase", "image.bin"}, "Unexpected argument \"image.bin\"."},
        {{"--compression", "fast"}, "--compression takes best or default, not \"fast\"."},
        {{"--compression", ""}, "--compression takes best or default, not \"\"."},
        {{"--show-config", "--list-ports"},
         "Give only one of --show-config, --list-sections, --list-ports, --forward, --report, --find, "
         "--report-identities and --image-sha256."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.arguments.join(' ')));
        const Parsed parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.arguments);
        EXPECT_EQ(text(parsed.error), c.error);
    }
}

TEST(CliArguments, TheListingsAreCommandsOfTheirOwn)
{
    const std::pair<const char*, CliCommand> cases[] = {
        {"--show-config", CliCommand::ShowConfig}, {"--list-sections", CliCommand::ListSections},
        {"--list-ports", CliCommand::ListPorts},   {"--forward", CliCommand::Forward},
        {"--report", CliCommand::Report},          {"--report-identities", CliCommand::ReportIdentities},
    };
    for (const auto& [option, command] : cases) {
        const Parsed parsed = parse({QLatin1String(option)});
        ASSERT_TRUE(parsed.arguments) << option;
        EXPECT_EQ(parsed.arguments->command, command) << option;
    }
}

// Help is no error: nothing is returned and no error is set, and the text
// names every option, every list's values and the exit codes.
TEST(CliArguments, HelpListsTheOptionsTheirValuesAndTheExitCodes)
{
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Parsed parsed = parse({QLatin1String(option), "--port", "COM3"});
        EXPECT_FALSE(parsed.arguments);
        EXPECT_TRUE(parsed.error.isEmpty()) << text(parsed.error);
        for (const char* expected : {"--port <PORT>",
                                     "--mode <MODE>",
                                     "--section <NAME>",
                                     "--file <PATH>",
                                     "--config <PATH>",
                                     "--boot-wait <SECONDS>",
                                     "--silence-limit <SECONDS>",
                                     "--compression <best|default>",
                                     "--json",
                                     "--verify",
                                     "--record <PATH|URL>",
                                     "--forward",
                                     "--loop",
                                     "--units <N>",
                                     "--chip <VALUE>",
                                     "--sdram-mode <VALUE>",
                                     "--show-config",
                                     "--list-sections",
                                     "--list-ports",
                                     "  --mode        download, erase, dump\n",
                                     "  --chip        TQ207V, TQ201,",
                                     "  --xtal        27 MHz, 13.5 MHz, 16 MHz, 8 MHz, 4 MHz, 28.8MHz\n",
                                     "  --flash-if    Parallel Flash, SPI Flash, Nand Flash\n",
                                     "  --sdram-mode  full-page, burst\n",
                                     "Exit codes: 0 mission completed; 1 the job failed",
                                     "130 cancelled with Ctrl-C",
                                     "130 before 1 before 5 before 4 before 3"})
            EXPECT_TRUE(parsed.help.contains(QLatin1String(expected))) << expected << "\n"
                                                                       << text(parsed.help);
    }
    // The help text is there for a usage error too, which tells where to find it.
    const Parsed wrong = parse({"--frobnicate"});
    EXPECT_TRUE(wrong.help.contains(QLatin1String("--port <PORT>")));
}

// The job as the planner takes it: the command line's face, nobody watching,
// and the read-back waiting for the board as long as the job's start does,
// "0: until Ctrl-C" included.
TEST(CliArguments, TheChoicesAreTheCommandLinesUnattendedJob)
{
    for (const char* bootWait : {"0", "1", "86400"}) {
        SCOPED_TRACE(bootWait);
        const Parsed parsed =
            parse({"--port",          "COM3",    "--port", "COM4",    "--mode",      "erase",
                   "--section",       "Logo",    "--chip", "5",       "--boot-wait", QLatin1String(bootWait),
                   "--silence-limit", "0",       "--loop", "--units", "2",           "--record",
                   "units.jsonl",     "--verify"});
        ASSERT_TRUE(parsed.arguments) << text(parsed.error);
        const JobChoices choices = CliChoices(*parsed.arguments, QStringLiteral("line.ini"));
        EXPECT_EQ(choices.face, PlanFace::CommandLine);
        EXPECT_EQ(choices.watch, JobPlan::Watch::Unattended);
        EXPECT_EQ(choices.ports, (QStringList{"COM3", "COM4"}));
        EXPECT_EQ(text(choices.mode), "erase");
        EXPECT_EQ(text(choices.section), "Logo");
        EXPECT_FALSE(choices.sectionPosition);
        EXPECT_EQ(text(choices.targetOptions[0]), "5");
        EXPECT_EQ(choices.bootWaitSeconds, QString::fromLatin1(bootWait).toInt());
        EXPECT_EQ(choices.readBackWaitSeconds, choices.bootWaitSeconds);
        EXPECT_EQ(choices.silenceLimitSeconds, 0);
        EXPECT_TRUE(choices.loop);
        EXPECT_EQ(choices.units, 2);
        EXPECT_EQ(text(choices.recordPath), "units.jsonl");
        EXPECT_TRUE(choices.verify);
        EXPECT_EQ(text(choices.configuredProgram), "line.ini");
    }
}

} // namespace
