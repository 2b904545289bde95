// How quorvell-cli tells a script and an operator how jobs ended: the exit
// code of one job and of several, the summary line of a job and a loop
// port's count of boards.
#include "cli/exitcodes.h"
#include "cli/summary.h"

#include <gtest/gtest.h>

namespace {

using Kind = JobResultKind;

TEST(ExitCodes, EachResultHasItsCodeAndSeveralTakeTheMostSerious)
{
    struct Case
    {
        std::vector<Kind> results;
        int code;
    };
    const Case cases[] = {
        {{Kind::Completed}, 0},
        {{Kind::Failed}, 1},
        {{Kind::PortFailed}, 3},
        {{Kind::TimedOut}, 4},
        {{Kind::NotVerified}, 5},
        {{Kind::Cancelled}, 130},
        {{Kind::Completed, Kind::Completed, Kind::Completed}, 0},
        // 130 before 1 before 5 before 4 before 3, whatever the order.
        {{Kind::Completed, Kind::PortFailed, Kind::Completed}, 3},
        {{Kind::PortFailed, Kind::TimedOut}, 4},
        {{Kind::TimedOut, Kind::PortFailed}, 4},
        {{Kind::NotVerified, Kind::TimedOut}, 5},
        {{Kind::TimedOut, Kind::NotVerified, Kind::PortFailed}, 5},
        {{Kind::Failed, Kind::NotVerified}, 1},
        {{Kind::NotVerified, Kind::Failed}, 1},
        {{Kind::Cancelled, Kind::Failed}, 130},
        {{Kind::Failed, Kind::Completed, Kind::Cancelled}, 130},
    };
    for (const Case& c : cases) {
        std::string names;
        for (Kind kind : c.results)
            names += JobResultName(kind).toStdString() + ' ';
        EXPECT_EQ(GangExitCode(c.results), c.code) << names;
        if (c.results.size() == 1) {
            EXPECT_EQ(ExitCodeOf(c.results.front()), c.code) << names;
        }
    }
}

JobOutcome outcomeOf(Kind kind, const char* text, char stage, double seconds)
{
    JobOutcome outcome;
    outcome.result = JobResult::of(kind, QLatin1String(text), stage);
    outcome.stage = stage;
    outcome.seconds = seconds;
    return outcome;
}

TEST(Summary, OneLineSaysHowTheJobEndedWhereAndWithWhichCode)
{
    JobOutcome completed = outcomeOf(Kind::Completed, "Mission completed", 'O', 12.4);
    completed.imageBytes = 100000;
    completed.wireBytes = 41234;
    JobOutcome verified = completed;
    verified.verify = QStringLiteral("passed");
    verified.wholeImageRange = QStringLiteral("0x00010000-0x0012FFFF");
    verified.recordError = QStringLiteral("units.jsonl was not found.");
    JobOutcome notVerified =
        outcomeOf(Kind::NotVerified, "The flash differs from the image in 1 byte.", 'E', 3);
    notVerified.verify = QStringLiteral("failed: The flash differs from the image in 1 byte.");
    struct Case
    {
        WorkMode mode;
        const char* section;
        JobOutcome outcome;
        const char* line;
    };
    const Case cases[] = {
        {WorkMode::Download, "Main Code", completed,
         "Completed: download \"Main Code\": 100000 bytes (41234 on the wire) in 12.4 s, 7.9 KiB/s"},
        {WorkMode::Download, "Main Code", verified,
         "Completed: download \"Main Code\": 100000 bytes (41234 on the wire) in 12.4 s, 7.9 KiB/s, verify "
         "passed, read as a whole flash image: 0x00010000-0x0012FFFF taken; job record not written"},
        {WorkMode::Download, "Main Code", outcomeOf(Kind::Failed, "Decompress file error", 'N', 9.84),
         "Failed: download \"Main Code\" in stage N after 9.8 s: Decompress file error (exit 1)"},
        {WorkMode::Erase, "Logo", outcomeOf(Kind::TimedOut, "Time Out(0),please check:\n   1. Cable", 0, 60),
         "Timed out: erase \"Logo\" before the board answered after 60.0 s: Time Out(0),please check: 1. "
         "Cable "
         "(exit 4)"},
        {WorkMode::Download, "Logo", notVerified,
         "Not verified: download \"Logo\" in stage E after 3.0 s: The flash differs from the image in 1 "
         "byte. "
         "(exit 5)"},
        {WorkMode::Erase, "Logo", outcomeOf(Kind::PortFailed, "Can't open port! COM9 has no device.", 0, 0.1),
         "Port failed: erase \"Logo\" before the board answered after 0.1 s: Can't open port! COM9 has no "
         "device. (exit 3)"},
        {WorkMode::Dump, "Logo", outcomeOf(Kind::Cancelled, "Cancel", 'D', 2),
         "Cancelled: dump \"Logo\" in stage D after 2.0 s: Cancel (exit 130)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SummaryLine(c.mode, QLatin1String(c.section), c.outcome).toStdString(), c.line);
}

TEST(Summary, ALoopPortsCountOfBoards)
{
    EXPECT_EQ(TallyLine(2, 1, 14.24).toStdString(),
              "Boards: 2 passed, 1 failed; 14.2 s per board on average");
    EXPECT_EQ(TallyLine(0, 3, 0.5).toStdString(), "Boards: 0 passed, 3 failed; 0.5 s per board on average");
    EXPECT_EQ(TallyLine(0, 0, 0).toStdString(), "Boards: 0 passed, 0 failed") << "no board, no mean";
}

} // namespace
