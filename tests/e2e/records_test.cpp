// Records of whole runs through the real quorvell-cli: stations in a loop
// writing to one real PostgreSQL server (tests/support/postgresserver.h)
// through their outbox, a server that goes away in the middle of a loop, a
// station killed while it forwards, a wrong password, and the targets that
// are refused before any job.
#include "clirunner.h"

#include "records/outbox.h"
#include "records/recordschema.h"
#include "records/unitrow.h"
#include "support/postgresserver.h"
#include "tests/records/recordsamples.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>

namespace {

BoardSetup loopBoard()
{
    BoardSetup setup;
    setup.restartAfterMs = 100;
    return setup;
}

// The unit ids of the "end" events in a --json run's output, in order.
QStringList endedUnits(const QString& out)
{
    QStringList ids;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value(QLatin1String("event")).toString() == QLatin1String("end"))
            ids << event.value(QLatin1String("unitId")).toString();
    }
    return ids;
}

QJsonObject exitEvent(const QString& out)
{
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.last().toUtf8()).object();
}

class RecordsEndToEndTest : public EndToEndTest
{
protected:
    // A configuration whose [Config] "Station" names the station.
    QString stationConfig(const QString& station)
    {
        QByteArray text = readTestFile(configPath());
        const QByteArray end = text.contains("\r\n") ? "\r\n" : "\n";
        text.replace("[Config]" + end, "[Config]" + end + "Station=" + station.toUtf8() + end);
        return writeFile(station + QStringLiteral(".ini"), text);
    }

    bool connect(SqlConnection* connection, const QString& url)
    {
        QString error;
        const std::optional<RecordTarget> target = ParseRecordTarget(url, &error);
        return target && connection->openPostgres(target->server, QStringLiteral("The test server"), &error);
    }

    // A loop of `units` boards (two per board by default).
    QStringList loopArguments(int firstBoard, int boards, int units = 0)
    {
        QStringList arguments{"--loop",
                              "--units",
                              QString::number(units > 0 ? units : boards * 2),
                              "--json",
                              "--mode",
                              "download",
                              "--section",
                              Logo.name,
                              "--file",
                              writeFile(QStringLiteral("image-%1.bin").arg(firstBoard),
                                        randomBytes(20000, std::uint32_t(30 + firstBoard)))};
        for (int i = firstBoard; i < firstBoard + boards; ++i)
            arguments << "--port" << device(i);
        return arguments;
    }
};

// Two stations of four boards each, every board twice, into one server at
// once: each board is there once, each station's in the order they ended.
TEST_F(RecordsEndToEndTest, TwoStationsWriteEveryBoardOnceIntoOneServer)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    for (int i = 0; i < 8; ++i)
        startBoardAt(i, loopBoard());
    QProcess second;
    second.start(QStringLiteral(QUORVELL_CLI_PROGRAM),
                 loopArguments(4, 4) + QStringList{"--record", url, "--config", stationConfig("station-b")});
    ASSERT_TRUE(second.waitForStarted());
    const CliResult first =
        runCli(loopArguments(0, 4) + QStringList{"--record", url, "--config", stationConfig("station-a")});
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    const QString secondOut = QString::fromUtf8(second.readAllStandardOutput());

    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    for (const auto& [station, out] : {std::pair{QStringLiteral("station-a"), first.out},
                                       std::pair{QStringLiteral("station-b"), secondOut}}) {
        SCOPED_TRACE(station.toStdString());
        const QStringList ended = endedUnits(out);
        EXPECT_EQ(ended.size(), 8);
        QStringList stored;
        for (const QVariantMap& row : rowsOf(
                 connection.db(),
                 QStringLiteral("SELECT unit_id FROM units WHERE station = '%1' ORDER BY id").arg(station)))
            stored << row.value(QStringLiteral("unit_id")).toString();
        EXPECT_EQ(stored, ended) << "every board once, in the order its job ended";
        EXPECT_EQ(exitEvent(out).value(QLatin1String("recordsWaiting")).toInt(-1), 0);
    }
    const std::vector<QVariantMap> totals =
        rowsOf(connection.db(), QStringLiteral("SELECT SUM(boards) AS boards, SUM(passed) AS passed FROM "
                                               "yield_by_station"));
    EXPECT_EQ(totals[0].value("boards").toInt(), 16);
    EXPECT_EQ(totals[0].value("passed").toInt(), 16);
}

// The server stops after the first board and starts again after the third:
// the loop goes on meanwhile, says that records wait, and at its end every
// board is on the server once, in order.
TEST_F(RecordsEndToEndTest, ALoopGoesOnWhileTheServerIsAwayAndForwardsWhenItIsBack)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    startBoard(loopBoard());
    bool stopped = false;
    bool restarted = false;
    const CliResult run =
        runCli(loopArguments(0, 1, 4) + QStringList{"--record", url}, [&](QProcess& cli) {
            cli.setReadChannel(QProcess::StandardOutput);
            const int ended = int(cli.peek(cli.bytesAvailable()).count("\"event\":\"end\""));
            if (!stopped && ended >= 1) {
                stopped = server->stop();
            } else if (stopped && !restarted && ended >= 3) {
                restarted = server->start();
            }
        });
    EXPECT_TRUE(stopped && restarted);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Records wait in the outbox for the server")))
        << run.err.toStdString();
    const QStringList ended = endedUnits(run.out);
    EXPECT_EQ(ended.size(), 4);
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    EXPECT_EQ(unitIdsOf(connection.db()), ended);
    EXPECT_EQ(exitEvent(run.out).value(QLatin1String("recordsWaiting")).toInt(-1), 0);
}

// A station killed while it forwards (as by a power loss): the next
// --forward sends the rest, and the server holds every unit once.
TEST_F(RecordsEndToEndTest, AStationKilledWhileForwardingLosesNothingAndSendsNothingTwice)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    constexpr int Units = 3000;
    QStringList ids;
    {
        Outbox outbox;
        QString error;
        ASSERT_TRUE(outbox.open(Outbox::defaultPath(), &error)) << error.toStdString();
        for (int i = 0; i < Units; ++i) {
            const JobRecord record = finishedJob(i % 8 + 1, 0, i % 60);
            ids << record.unitId;
            ASSERT_TRUE(outbox.enqueue(url, MakeUnitRow(record, testStation()), &error))
                << error.toStdString();
        }
    }
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    const auto onServer = [&] {
        const std::vector<QVariantMap> rows =
            rowsOf(connection.db(), QStringLiteral("SELECT COUNT(*) AS units FROM units"));
        return rows.empty() ? 0 : rows[0].value("units").toInt();
    };
    QProcess forwarding;
    forwarding.start(QStringLiteral(QUORVELL_CLI_PROGRAM),
                     {"--forward", "--record", url, "--config", configPath()});
    ASSERT_TRUE(forwarding.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (onServer() == 0 && clock.elapsed() < 20000 && forwarding.state() == QProcess::Running)
        QThread::msleep(2);
    ::kill(pid_t(forwarding.processId()), SIGKILL);
    forwarding.waitForFinished();
    const int beforeKill = onServer();
    EXPECT_GT(beforeKill, 0);

    const CliResult again = runCli({"--forward", "--record", url});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QLatin1String("No record waits"))) << again.out.toStdString();
    EXPECT_EQ(unitIdsOf(connection.db()), ids) << beforeKill << " were on the server at the kill";
}

// A wrong password: the job's result and exit code are its own, the record
// waits and the summary says why; --forward with the right one sends it.
TEST_F(RecordsEndToEndTest, AWrongPasswordLeavesTheRecordWaitingAndSaysSo)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    startBoard(QStringLiteral("TQ205"));
    qputenv("PGPASSWORD", "not-the-password");
    const CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "erase", "--section",
                                  Logo.name, "--record", url, "--json", "--forward-wait", "1"});
    qputenv("PGPASSWORD", server->password().toUtf8());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    EXPECT_TRUE(run.err.contains(QStringLiteral("1 record waits in the outbox for %1: ").arg(url)))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("password authentication failed"))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QLatin1String("not-the-password")));
    EXPECT_TRUE(run.out.contains(QLatin1String("\"record\":\"written\""))) << run.out.toStdString();
    EXPECT_EQ(exitEvent(run.out).value(QLatin1String("recordsWaiting")).toInt(-1), 1);
    const QStringList ended = endedUnits(run.out);
    ASSERT_EQ(ended.size(), 1);

    const CliResult forward = runCli({"--forward", "--record", url});
    EXPECT_EQ(forward.exitCode, 0) << forward.err.toStdString();
    SqlConnection connection;
    ASSERT_TRUE(connect(&connection, url));
    EXPECT_EQ(unitIdsOf(connection.db()), ended);
}

// A station's own SQLite database takes every job's row under its unit id.
TEST_F(RecordsEndToEndTest, AJobIsRecordedIntoAnSqliteDatabase)
{
    startBoard(QStringLiteral("TQ205"));
    const QString database = path(QStringLiteral("station ü.db"));
    const CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "erase", "--section",
                                  Logo.name, "--record", database, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    SqlConnection connection;
    QString error;
    ASSERT_TRUE(connection.openSqlite(database, &error)) << error.toStdString();
    const std::vector<QVariantMap> rows =
        rowsOf(connection.db(), QStringLiteral("SELECT unit_id, mode, exit_code, station FROM units"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(QStringList{rows[0].value("unit_id").toString()}, endedUnits(run.out));
    EXPECT_EQ(rows[0].value("mode").toString(), QStringLiteral("erase"));
    EXPECT_EQ(rows[0].value("exit_code").toInt(), 0);
    EXPECT_FALSE(rows[0].value("station").toString().isEmpty());
}

// A full disk under the outbox: the job's result and exit code stay its
// own, and the record's failure is told on stderr, in the summary and in
// the end event. The outbox's write-ahead log may not grow (another
// process holds its readers, so it cannot start over at its beginning).
TEST_F(RecordsEndToEndTest, AFullDiskUnderTheOutboxLeavesTheResultAndIsTold)
{
    const QString url = QStringLiteral("postgresql://quorvell@127.0.0.1:1/records");
    QString error;
    Outbox outbox;
    ASSERT_TRUE(outbox.open(Outbox::defaultPath(), &error)) << error.toStdString();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(outbox.enqueue(QStringLiteral("postgresql://elsewhere/records"),
                                   MakeUnitRow(finishedJob(i), testStation()), &error))
            << error.toStdString();
    SqlConnection reader;
    ASSERT_TRUE(reader.openSqlite(Outbox::defaultPath(), &error)) << error.toStdString();
    QSqlQuery hold(reader.db());
    ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN")));
    ASSERT_TRUE(hold.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) && hold.next());
    startBoard(QStringLiteral("TQ205"));
    cliFileSizeLimit = QFileInfo(Outbox::defaultPath() + QStringLiteral("-wal")).size();
    ASSERT_GT(cliFileSizeLimit, 32768) << "above the shared memory index, which must still fit";
    const CliResult run = runCli({"--port", device(), "--chip", "TQ205", "--mode", "erase", "--section",
                                  Logo.name, "--record", url, "--json", "--forward-wait", "1"});
    cliFileSizeLimit = -1;
    hold.finish();
    QSqlQuery(reader.db()).exec(QStringLiteral("COMMIT"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
    EXPECT_TRUE(run.err.contains(QLatin1String("The job record was not written: The outbox")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Completed: erase \"Logo\"")));
    EXPECT_TRUE(run.err.contains(QLatin1String("; job record not written"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QLatin1String("\"record\":\"failed: The outbox"))) << run.out.toStdString();
    EXPECT_EQ(outbox.waiting(QStringLiteral("postgresql://elsewhere/records")), 20)
        << "nothing earlier is lost";
}

// What cannot take records is refused before any job (exit code 2), says
// why, shows no password and leaves a file as it was.
TEST_F(RecordsEndToEndTest, ATargetThatCannotTakeRecordsIsRefusedBeforeTheJob)
{
    const QString newer = path(QStringLiteral("newer.db"));
    {
        SqlConnection connection;
        QString error;
        ASSERT_TRUE(connection.openSqlite(newer, &error)) << error.toStdString();
        QSqlQuery query(connection.db());
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER PRIMARY KEY)")));
        ASSERT_TRUE(
            query.exec(QStringLiteral("INSERT INTO schema_version VALUES (%1)").arg(SchemaVersion + 1)));
    }
    const QByteArray newerBytes = readTestFile(newer);
    const QString notADatabase = writeFile(QStringLiteral("notes.db"), "station notes\n");
    struct Case
    {
        QString target;
        QString says;
    };
    const Case cases[] = {
        {QStringLiteral("postgresql://line:s3cret@127.0.0.1/records"), QStringLiteral("PGPASSWORD")},
        {QStringLiteral("mysql://line@127.0.0.1/records"), QStringLiteral("names no kind of record")},
        {path(QStringLiteral("no-such-folder/units.db")), QStringLiteral("does not exist")},
        {newer, QStringLiteral("newer than this program knows")},
        {notADatabase, QStringLiteral("is not an SQLite database")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const CliResult run =
            runCli({"--port", "/dev/null", "--mode", "erase", "--section", Logo.name, "--record", c.target});
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QLatin1String("s3cret"))) << run.err.toStdString();
    }
    EXPECT_EQ(readTestFile(newer), newerBytes);
    EXPECT_EQ(readTestFile(notADatabase), QByteArray("station notes\n"));
}

} // namespace
