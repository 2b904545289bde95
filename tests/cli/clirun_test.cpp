// quorvell-cli's loop in-process, from its command line to its output,
// against simulated boards: how many boards a loop with --units runs on
// several ports, however the boards' jobs overlap; a boot wait that does
// not bound the wait for the next board; and the count of boards each
// port closes with.
#include "cli/clirequest.h"
#include "cli/clirun.h"
#include "cli/progressprinter.h"
#include "records/recordstore.h"
#include "records/unitrow.h"
#include "tests/station/stationfixture.h"

#include <QRegularExpression>

#include <algorithm>

#include <cstdio>

namespace {

struct CliOutput
{
    int exitCode = -1;
    QStringList lines; // what went to stderr
};

// A loop's run: the arguments, and each port's board by COM number.
struct LoopCase
{
    const char* name;
    QStringList arguments;
    std::vector<std::pair<unsigned, BoardSetup>> boards;
    int boardsRun; // across all ports
    int boardsFailed = 0;
};

std::ostream& operator<<(std::ostream& out, const LoopCase& c)
{
    return out << c.name;
}

class CliLoop : public StationTest, public ::testing::WithParamInterface<LoopCase>
{
protected:
    // Runs quorvell-cli's job as its main() does, with the rows and lines
    // written to a file instead of stderr.
    CliOutput run(const QStringList& arguments)
    {
        CliOutput output;
        QString error;
        QString help;
        const std::optional<CliArguments> parsed =
            ParseCliArguments(QStringList{QStringLiteral("quorvell-cli")} + arguments, &error, &help);
        EXPECT_TRUE(parsed) << error.toStdString();
        if (!parsed)
            return output;
        const JobPlan job = plan(CliChoices(*parsed, path(QStringLiteral("quick.ini"))));
        QStringList labels;
        for (const PortPlan& port : job.ports)
            labels << port.label;
        std::FILE* err = std::tmpfile();
        {
            ProgressPrinter printer(err, false, labels);
            // The run's records go where its main() sends them: a plain path
            // keeps JSON lines.
            QString recordError;
            const std::unique_ptr<RecordStore> store =
                RecordStore::open(job.recordPath, StationIdentityOf(quickConfig()), &recordError);
            EXPECT_TRUE(store) << recordError.toStdString();
            CliRun cli(job, workDir(), printer, nullptr, {store.get()});
            output.exitCode = cli.run();
        }
        std::rewind(err);
        QByteArray text;
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, err)) > 0;)
            text.append(buffer, qsizetype(got));
        std::fclose(err);
        output.lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return output;
    }
};

// Each board's summary line, with its time: "COM21: Completed: ... in 0.4 s",
// "Failed: ... after 0.3 s".
const QRegularExpression
    SummaryPattern(QStringLiteral("^(COM\\d+: )?(Completed|Failed|Timed out|Port failed|"
                                  "Cancelled|Not verified): .* (?:in|after) ([0-9.]+) s"));
// Each port's count at the end.
const QRegularExpression TallyPattern(QStringLiteral(
    "^(COM\\d+: )?Boards: (\\d+) passed, (\\d+) failed(; ([0-9.]+) s per board on average)?$"));

// The boards' summary lines by port (the lines' prefix): each board's time
// and whether it completed.
struct BoardShown
{
    double seconds;
    bool completed;
};
QMap<QString, QList<BoardShown>> summariesByPort(const QStringList& lines)
{
    QMap<QString, QList<BoardShown>> ports;
    for (const QString& line : lines) {
        const QRegularExpressionMatch summary = SummaryPattern.match(line);
        if (summary.hasMatch())
            ports[summary.captured(1)] << BoardShown{summary.captured(3).toDouble(),
                                                     summary.captured(2) == QLatin1String("Completed")};
    }
    return ports;
}

// The jobs the boards ran to their end, once each has had the time to
// finish its last one (the quiet line after it). A job that the host
// closed early is none: a port that the loop stops may have begun to talk
// to its next board before that board's boot ROM was heard.
int jobsRunOn(const std::vector<SimBoard*>& boards)
{
    int jobs = 0;
    for (SimBoard* board : boards) {
        while (const std::optional<SimJobResult> job = board->waitForJob(std::chrono::milliseconds(500))) {
            if (job->outcome != SimJobResult::Outcome::HostClosed)
                ++jobs;
        }
        board->stop();
    }
    return jobs;
}

TEST_P(CliLoop, RunsExactlyItsUnitsAndCountsThemPerPort)
{
    const LoopCase& c = GetParam();
    std::vector<SimBoard*> boards;
    for (const auto& [com, setup] : c.boards)
        boards.push_back(&startBoard(com, setup));
    const CliOutput out = run(QStringList(c.arguments) << "--mode"
                                                       << "erase"
                                                       << "--section"
                                                       << "Logo"
                                                       << "--record" << path(QStringLiteral("units.jsonl")));
    const std::string shown = out.lines.join('\n').toStdString();
    EXPECT_EQ(out.exitCode, c.boardsFailed > 0 ? 1 : 0) << shown;

    // One summary line and one record line per board.
    const QMap<QString, QList<BoardShown>> summaries = summariesByPort(out.lines);
    int boardsShown = 0;
    int failedShown = 0;
    for (const QList<BoardShown>& port : summaries) {
        for (const BoardShown& board : port) {
            ++boardsShown;
            failedShown += board.completed ? 0 : 1;
        }
    }
    EXPECT_EQ(boardsShown, c.boardsRun) << shown;
    EXPECT_EQ(failedShown, c.boardsFailed) << shown;
    EXPECT_EQ(records().size(), c.boardsRun) << shown;
    int failedRecords = 0;
    for (const QJsonObject& record : records())
        failedRecords += RecordExitCode(record) == 0 ? 0 : 1;
    EXPECT_EQ(failedRecords, c.boardsFailed);

    // Each port closes with its count of those boards and their mean time:
    // the summaries' times (each rounded to a tenth) averaged.
    QStringList tallied;
    for (const QString& line : out.lines) {
        const QRegularExpressionMatch tally = TallyPattern.match(line);
        if (!tally.hasMatch())
            continue;
        const QList<BoardShown> mine = summaries.value(tally.captured(1));
        tallied << tally.captured(1);
        EXPECT_EQ(tally.captured(2).toInt(),
                  std::count_if(mine.begin(), mine.end(), [](const BoardShown& b) { return b.completed; }))
            << line.toStdString();
        EXPECT_EQ(tally.captured(2).toInt() + tally.captured(3).toInt(), mine.size()) << line.toStdString();
        if (mine.size() >= 2) {
            double sum = 0;
            for (const BoardShown& board : mine)
                sum += board.seconds;
            EXPECT_NEAR(tally.captured(5).toDouble(), sum / double(mine.size()), 0.1 + 1e-9) << shown;
        }
    }
    EXPECT_EQ(tallied.size(), qsizetype(c.boards.size())) << shown;

    // The boards themselves ran no job beyond those.
    EXPECT_EQ(jobsRunOn(boards), c.boardsRun);
}

// A board whose every job takes its time on the line (two seconds for an
// erase), restarting as the next board at once.
BoardSetup paced(const QStringList& faults = {})
{
    BoardSetup setup;
    setup.faults = faults;
    setup.paced = true;
    return setup;
}

// A quick board (a tenth of a second a job) that restarts as the next
// board this long after each job.
BoardSetup restartingAfter(int ms)
{
    BoardSetup setup;
    setup.restartAfterMs = ms;
    return setup;
}

const LoopCase LoopCases[] = {
    // COM21's first board and COM22's have ended when COM21's second board,
    // the third, begins: COM22 stops waiting then, so its next board, which
    // comes while that third one runs, is not taken.
    {"the_last_board_counted_as_it_starts",
     {"--loop", "--units", "3", "--port", "COM21", "--port", "COM22"},
     {{21, paced()}, {22, restartingAfter(2800)}},
     3},
    // COM22 runs two quick boards while COM21's first runs: once COM22's
    // second has ended, the board still running on COM21 is the third, and
    // COM22 takes no further one.
    {"the_last_board_counted_as_it_ends",
     {"--loop", "--units", "3", "--port", "COM21", "--port", "COM22"},
     {{21, paced()}, {22, restartingAfter(200)}},
     3},
    // The boot wait bounds a single job's wait for its board, not a loop's
    // wait for the next board.
    {"a_boot_wait_shorter_than_the_gap_between_boards",
     {"--loop", "--units", "2", "--boot-wait", "1", "--port", "COM21"},
     {{21, restartingAfter(1500)}},
     2},
    // A first board that fails at once and a second that takes its time:
    // the port's mean lies between them.
    {"boards_that_take_different_times",
     {"--loop", "--units", "2", "--port", "COM21"},
     {{21, paced({QStringLiteral("bad-v-check#1")})}},
     2,
     1},
};

INSTANTIATE_TEST_SUITE_P(Runs, CliLoop, ::testing::ValuesIn(LoopCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
