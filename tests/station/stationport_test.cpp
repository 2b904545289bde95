// How a station port ends a job and what its record line keeps of it: the
// board's own end carries the stage of the report that ended it; an end
// that the port decides itself (a cancel, a time-out, the read-back's
// verdict) carries none; a read-back decides between a written and a
// proven image, and waits for its board as long as it was told.
#include "tests/station/stationfixture.h"

#include <QObject>

#include <cstring>

namespace {

struct EndCase
{
    const char* name;
    BoardSetup board = {};
    bool verify = false;
    int bootWaitSeconds = 60;
    int readBackWaitSeconds = 60;
    int silenceLimitSeconds = -1;
    bool cancelOnTransfer = false; // Ctrl-C once the image is on its way
    JobResultKind kind = JobResultKind::Completed;
    int exitCode = 0;
    bool boardsStage = false; // the record names the stage of the board's report
    const char* verifyOutcome = "";
};

std::ostream& operator<<(std::ostream& out, const EndCase& c)
{
    return out << c.name;
}

class PortEnd : public StationTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(PortEnd, IsTheResultAndTheRecordOfHowTheJobEnded)
{
    const EndCase& c = GetParam();
    constexpr unsigned Com = 21;
    startBoard(Com, c.board);
    JobChoices job = choices(QStringLiteral("download"), {Com});
    job.verify = c.verify;
    job.bootWaitSeconds = c.bootWaitSeconds;
    job.readBackWaitSeconds = c.readBackWaitSeconds;
    job.silenceLimitSeconds = c.silenceLimitSeconds;
    Station station(plan(job), workDir());
    station.setRecordSink(sink());
    StationPort& port = station.port(0);
    if (c.cancelOnTransfer)
        QObject::connect(&port, &StationPort::burstStarted, &station, &Station::cancel);
    ASSERT_TRUE(runToEnd(station));

    EXPECT_EQ(port.results(), std::vector<JobResultKind>{c.kind});
    const JobOutcome& outcome = port.lastOutcome();
    EXPECT_EQ(outcome.verify.left(int(std::strlen(c.verifyOutcome))), QLatin1String(c.verifyOutcome))
        << outcome.verify.toStdString();
    const QList<QJsonObject> lines = records();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(RecordExitCode(lines.front()), c.exitCode);
    if (c.boardsStage) {
        EXPECT_NE(outcome.result.stage, 0);
        EXPECT_EQ(RecordStage(lines.front()), QString(QLatin1Char(outcome.result.stage)));
    } else {
        EXPECT_TRUE(
            lines.front().value(QLatin1String("outcome")).toObject().value(QLatin1String("stage")).isNull())
            << RecordStage(lines.front()).toStdString();
    }
}

const EndCase EndCases[] = {
    {.name = "the_board_completes", .boardsStage = true},
    {.name = "the_board_fails",
     .board = {{QStringLiteral("error:N")}},
     .kind = JobResultKind::Failed,
     .exitCode = 1,
     .boardsStage = true},
    // The image was never written: a failure, not an unproven image.
    {.name = "the_board_fails_before_its_read_back",
     .board = {{QStringLiteral("error:N")}},
     .verify = true,
     .kind = JobResultKind::Failed,
     .exitCode = 1,
     .boardsStage = true,
     .verifyOutcome = "not done"},
    {.name = "the_board_falls_silent_before_its_read_back",
     .board = {{QStringLiteral("stall@transfer:20000")}},
     .verify = true,
     .silenceLimitSeconds = 1,
     .kind = JobResultKind::TimedOut,
     .exitCode = 4,
     .verifyOutcome = "not done"},
    {.name = "the_boot_rom_never_answers",
     .board = {{QStringLiteral("silent")}},
     .bootWaitSeconds = 1,
     .kind = JobResultKind::TimedOut,
     .exitCode = 4},
    {.name = "cancelled_while_the_image_goes_out",
     .cancelOnTransfer = true,
     .kind = JobResultKind::Cancelled,
     .exitCode = 130},
    // --boot-wait 0 waits until Ctrl-C: the read-back waits for a board that
    // takes its time to restart.
    {.name = "the_read_back_waits_for_the_board",
     .board = {.restartAfterMs = 1500},
     .verify = true,
     .bootWaitSeconds = 0,
     .readBackWaitSeconds = 0,
     .boardsStage = true,
     .verifyOutcome = "passed"},
    {.name = "the_board_does_not_come_back_for_its_read_back",
     .board = {.waitForReset = true},
     .verify = true,
     .readBackWaitSeconds = 1,
     .kind = JobResultKind::NotVerified,
     .exitCode = 5,
     .verifyOutcome = "failed: "},
};

INSTANTIATE_TEST_SUITE_P(Ends, PortEnd, ::testing::ValuesIn(EndCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
