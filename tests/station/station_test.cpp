// A station in-process, against simulated boards on a real event loop: a
// gang whose failing port leaves the others alone, the loop board after
// board, a port that is not there yet or goes and comes back, and a port
// that is let go at once when its job can go no further.
#include "tests/station/stationfixture.h"

#include "platform/portdirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QObject>

namespace {

using Kind = JobResultKind;
using Kinds = std::vector<Kind>;

QList<int> exitCodes(const QList<QJsonObject>& records)
{
    QList<int> codes;
    for (const QJsonObject& record : records)
        codes << RecordExitCode(record);
    return codes;
}

QString portName(const QJsonObject& record)
{
    return record.value(QLatin1String("port")).toObject().value(QLatin1String("name")).toString();
}

// Four ports: two boards that pass, one that fails to decompress, an
// adapter that is not plugged in. Each port tells its own result and
// count; only boards that answered are counted.
TEST_F(StationTest, AGangPortThatFailsLeavesTheOthersToComplete)
{
    for (unsigned com : {21u, 22u})
        startBoard(com);
    startBoard(23, {{QStringLiteral("error:N")}});
    PortDirectory::registerPort(24, path(QStringLiteral("unplugged")));
    Station station(plan(choices(QStringLiteral("download"), {21, 22, 23, 24})), workDir());
    ASSERT_TRUE(runToEnd(station));

    const Kinds expected[] = {{Kind::Completed}, {Kind::Completed}, {Kind::Failed}, {Kind::PortFailed}};
    const int passed[] = {1, 1, 0, 0};
    const int failed[] = {0, 0, 1, 0};
    for (int i = 0; i < station.portCount(); ++i) {
        SCOPED_TRACE(i);
        const StationPort& port = station.port(i);
        EXPECT_EQ(port.results(), expected[i]);
        EXPECT_EQ(port.lastOutcome().result.kind, expected[i].front());
        EXPECT_EQ(port.passed(), passed[i]);
        EXPECT_EQ(port.failed(), failed[i]);
    }
    EXPECT_EQ(station.results(), (Kinds{Kind::Completed, Kind::Completed, Kind::Failed, Kind::PortFailed}));
    EXPECT_EQ(station.port(2).lastOutcome().result.text, QStringLiteral("Decompress file error"));
    EXPECT_EQ(station.port(3).lastOutcome().stage, 0) << "the board never answered";
    for (unsigned com : {21u, 22u})
        EXPECT_EQ(readTestFile(flashOf(com)).mid(0x130000, 20000), imageBytes()) << com;

    QMap<QString, int> codes;
    for (const QJsonObject& record : records())
        codes.insert(portName(record), RecordExitCode(record));
    EXPECT_EQ(codes, (QMap<QString, int>{{"COM21", 0}, {"COM22", 0}, {"COM23", 1}, {"COM24", 3}}));
}

// A loop on one port, each download proven by its read-back: the board
// restarts as the next board after each job, the second of three fails.
// Each board is one job with one record line and its own verdict, and the
// port's mean is the boards' times added up over their count.
TEST_F(StationTest, ALoopRunsBoardAfterBoardAndAveragesTheirTimes)
{
    // The board's third job is the second board's download (the first
    // board's read-back is its second).
    SimBoard& board = startBoard(21, {{QStringLiteral("error:N#3")}, 300});
    JobChoices loop = choices(QStringLiteral("download"), {21});
    loop.loop = true;
    loop.units = 3;
    loop.verify = true;
    Station station(plan(loop), workDir());
    double seconds = 0;
    QStringList verdicts;
    QObject::connect(&station.port(0), &StationPort::jobEnded, [&](const JobOutcome& outcome) {
        seconds += outcome.seconds;
        verdicts << outcome.verify;
    });
    ASSERT_TRUE(runToEnd(station));

    const StationPort& port = station.port(0);
    EXPECT_EQ(port.results(), (Kinds{Kind::Completed, Kind::Failed, Kind::Completed}));
    EXPECT_EQ(station.boardsEnded(), 3);
    EXPECT_EQ(verdicts, (QStringList{"passed", "not done", "passed"}));
    EXPECT_EQ(port.passed(), 2);
    EXPECT_EQ(port.failed(), 1);
    EXPECT_GT(seconds, 0);
    EXPECT_DOUBLE_EQ(port.meanSeconds(), seconds / 3);
    EXPECT_EQ(exitCodes(records()), (QList<int>{0, 1, 0}));
    for (SimJobResult::Outcome outcome :
         {SimJobResult::Outcome::Completed, SimJobResult::Outcome::Completed, SimJobResult::Outcome::Fault,
          SimJobResult::Outcome::Completed, SimJobResult::Outcome::Completed})
        EXPECT_EQ(board.waitForJob(std::chrono::seconds(5)).value_or(SimJobResult{}).outcome, outcome);
}

// A loop waits for its port as long as it takes, told once, and works on
// when a board is there: a port whose adapter is not plugged in yet, and
// one whose adapter goes in the middle of a board and comes back.
struct ComebackCase
{
    const char* name;
    bool firstBoardVanishes;
    Kinds results;
};

std::ostream& operator<<(std::ostream& out, const ComebackCase& c)
{
    return out << c.name;
}

class LoopComeback : public StationTest, public ::testing::WithParamInterface<ComebackCase>
{
};

TEST_P(LoopComeback, TheLoopPicksUpThePortWhenItIsThere)
{
    const ComebackCase& c = GetParam();
    // Beyond the system's fixed device names: only a board gives it one.
    constexpr unsigned Com = 131;
    if (c.firstBoardVanishes)
        startBoard(Com, {{QStringLiteral("vanish@transfer")}});
    JobChoices loop = choices(QStringLiteral("download"), {Com});
    loop.loop = true;
    loop.units = int(c.results.size());
    Station station(plan(loop), workDir());
    StationPort& port = station.port(0);
    QStringList waits;
    QObject::connect(&port, &StationPort::message, [&](const QString& text) {
        if (text.contains(QLatin1String("Waiting for the port to come back.")))
            waits << text;
    });
    // The adapter that went is unplugged: its number leads nowhere until a
    // board is there again (and never to a pseudo-terminal of another
    // program that the system gives the same name meanwhile).
    QObject::connect(&port, &StationPort::jobEnded, [] { PortDirectory::unregisterPort(Com); });
    station.start();

    ASSERT_TRUE(processEventsUntil([&] { return port.state() == StationPort::State::Gone; }));
    // Tried again every second meanwhile, and still gone.
    EXPECT_FALSE(processEventsUntil([&] { return port.state() != StationPort::State::Gone; }, 1500));
    startBoard(Com);
    ASSERT_TRUE(processEventsUntil([&] { return station.hasEnded(); }, 20000));

    EXPECT_EQ(port.results(), c.results);
    EXPECT_EQ(port.passed(), 1);
    EXPECT_EQ(waits.size(), 1) << waits.join('\n').toStdString();
    EXPECT_TRUE(waits.value(0).startsWith(QLatin1String("Can't open port! COM131 ")))
        << waits.value(0).toStdString();
    EXPECT_EQ(exitCodes(records()), QList<int>(c.results.size() - 1, 1) << 0);
    EXPECT_EQ(readTestFile(flashOf(Com)).mid(0x130000, 20000), imageBytes());
}

INSTANTIATE_TEST_SUITE_P(Ports, LoopComeback,
                         ::testing::Values(ComebackCase{"not_there_yet", false, {Kind::Completed}},
                                           ComebackCase{
                                               "goes_and_comes_back", true, {Kind::Failed, Kind::Completed}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel (Ctrl-C, the window's Cancel) that comes as a board ends: on the
// end itself, or while the port is being opened again for the next board.
// Either way the loop ends with that board, and the port is let go: no
// lock file, the line closed.
class CancelAsABoardEnds : public StationTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CancelAsABoardEnds, LeavesThePortReleased)
{
    const bool whileReopening = GetParam();
    constexpr unsigned Com = 21;
    startBoard(Com);
    JobChoices loop = choices(QStringLiteral("erase"), {Com});
    loop.loop = true;
    Station station(plan(loop), workDir());
    StationPort& port = station.port(0);
    bool boardEnded = false;
    QObject::connect(&port, &StationPort::jobEnded, [&] {
        boardEnded = true;
        if (!whileReopening)
            station.cancel();
    });
    station.start();

    ASSERT_TRUE(processEventsUntil([&] { return boardEnded; }, 20000));
    if (whileReopening) {
        // Event by event, so that the cancel comes before the worker's
        // answer to the open.
        QElapsedTimer clock;
        clock.start();
        while (!port.session().isOpeningPort()) {
            ASSERT_LT(clock.elapsed(), 10000) << "the port was not opened again";
            QCoreApplication::processEvents();
        }
        station.cancel();
    }
    ASSERT_TRUE(processEventsUntil([&] { return station.hasEnded(); }));
    EXPECT_EQ(port.results(), Kinds{Kind::Completed});
    EXPECT_EQ(port.state(), StationPort::State::Ended);
    EXPECT_TRUE(letGo(Com)) << "the port is still held";
    EXPECT_EQ(exitCodes(records()), QList<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Moments, CancelAsABoardEnds, ::testing::Bool(), [](const auto& info) {
    return info.param ? "while_the_port_opens_again" : "at_the_boards_end";
});

// A dump whose file cannot be created ends its job as soon as its port has
// opened, and lets the port go at once: a gang's port while the other
// ports work on, and the window's single port, whose session outlives the
// station.
TEST_F(StationTest, ADumpWhoseFileCannotBeCreatedReleasesItsPortAtOnce)
{
    startBoard(21);
    startBoard(22, {{QStringLiteral("stall@dump:20000")}});
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("COM22"))));
    JobChoices gang = choices(QStringLiteral("dump"), {21, 22});
    gang.file = path(QStringLiteral("{port}/dump.bin")); // COM21's folder is missing
    Station station(plan(gang), workDir());
    station.start();

    StationPort& failing = station.port(0);
    ASSERT_TRUE(processEventsUntil([&] { return failing.state() == StationPort::State::Ended; }));
    EXPECT_EQ(failing.results(), Kinds{Kind::Failed});
    EXPECT_TRUE(failing.lastOutcome().result.text.contains(path(QStringLiteral("COM21/dump.bin"))))
        << failing.lastOutcome().result.text.toStdString();
    EXPECT_TRUE(letGo(21)) << "the failed port is still held";
    EXPECT_NE(station.port(1).state(), StationPort::State::Ended) << "the other port works on";
    EXPECT_TRUE(held(22));
    station.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return station.hasEnded(); }));
    EXPECT_EQ(station.results(), (Kinds{Kind::Failed, Kind::Cancelled}));

    // The window's own job: a single port on the window's session.
    JobSession session(JobSession::BoxDelivery::WorkerWaitsForClose);
    JobChoices single = choices(QStringLiteral("dump"), {21});
    single.face = PlanFace::Window;
    single.watch = JobPlan::Watch::Operator;
    single.file = path(QStringLiteral("missing/dump.bin"));
    {
        Station window(plan(single), workDir(), &session);
        ASSERT_TRUE(runToEnd(window));
        EXPECT_EQ(window.results(), Kinds{Kind::Failed});
    }
    EXPECT_TRUE(letGo(21)) << "the window's session holds the port";
}

} // namespace
