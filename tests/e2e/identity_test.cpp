// Every board its own identity, through the real quorvell-cli against
// simulated boards, into a real PostgreSQL server or a station's SQLite
// database: stations of a line that never give a serial or a MAC address
// twice, boards that fail before and after their image started, a station
// killed in the middle of a job, a board back for rework, a range that is
// used up, labels from standard input, and the bad input refused before any
// port opens. What a board's flash holds is read back with quorvell-sim
// --show.
#include "clirunner.h"

#include "records/sqlconnection.h"
#include "support/postgresserver.h"
#include "tests/records/recordsamples.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <algorithm>

#include <csignal>

namespace {

constexpr std::uint32_t SerialAddress = 0x00130100;
constexpr std::uint32_t MacAddress = 0x00130200;
constexpr int SerialLength = 8; // QV and six digits

// Serials QV000001 to QV000999 and their MAC addresses, in the Logo
// section, as [Unit] lines.
QByteArray unitLines(int serialLast = 999, const QByteArray& more = QByteArray())
{
    return "SerialTemplate=QV{counter:6}\r\nSerialFirst=1\r\nSerialLast=" + QByteArray::number(serialLast) +
           "\r\nSerialAddress=0x00130100\r\nMacFirst=02:00:5E:10:00:00\r\nMacLast=02:00:5E:10:03:E7\r\n"
           "MacAddress=0x00130200\r\n" +
           more;
}

// The bytes quorvell-sim --show prints of a flash file.
QByteArray shownBytes(const QString& flashFile, std::uint32_t address, int length)
{
    QProcess sim;
    sim.start(QStringLiteral(QUORVELL_SIM_PROGRAM),
              {"--flash", flashFile, "--show", QStringLiteral("0x%1:%2").arg(address, 0, 16).arg(length)});
    EXPECT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().toStdString();
    QByteArray bytes;
    for (const QByteArray& line : sim.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("0x"))
            continue;
        for (const QByteArray& word : line.left(line.indexOf('|')).split(' ').mid(1)) {
            if (!word.isEmpty())
                bytes.append(char(word.toInt(nullptr, 16)));
        }
    }
    return bytes;
}

QString macOfBytes(const QByteArray& bytes)
{
    QStringList parts;
    for (char byte : bytes)
        parts << QStringLiteral("%1").arg(std::uint8_t(byte), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

QList<QJsonObject> eventsOf(const QString& out, const QString& name)
{
    QList<QJsonObject> events;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value(QLatin1String("event")).toString() == name)
            events << event;
    }
    return events;
}

class IdentityEndToEnd : public EndToEndTest
{
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        m_image = writeFile(QStringLiteral("image.bin"), randomBytes(20000, 77));
    }

    // The quick configuration with lines for [Config] and a [Unit] section.
    QString configWith(const QString& name, const QByteArray& unit, const QByteArray& config = QByteArray())
    {
        QByteArray text = readTestFile(configPath());
        const QByteArray end = text.contains("\r\n") ? "\r\n" : "\n";
        text.replace("[Config]" + end, "[Config]" + end + config + end);
        text += end + "[Unit]" + end + QByteArray(unit).replace("\r\n", end);
        return writeFile(name + QStringLiteral(".ini"), text);
    }

    QStringList download(const QString& config, const QString& record, const std::vector<int>& boards)
    {
        QStringList arguments{"--mode",   "download", "--section", Logo.name, "--file", m_image,
                              "--config", config,     "--record",  record,    "--json"};
        for (int board : boards)
            arguments << "--port" << device(board);
        return arguments;
    }

    BoardSetup loopBoard(const QStringList& faults = {})
    {
        BoardSetup setup;
        setup.restartAfterMs = 100;
        setup.keepFlashOfEachJob = true;
        setup.faults = faults;
        return setup;
    }

    std::vector<QVariantMap> sqliteRows(const QString& database, const QString& statement)
    {
        SqlConnection connection;
        QString error;
        EXPECT_TRUE(connection.openSqlite(database, &error)) << error.toStdString();
        return rowsOf(connection.db(), statement);
    }

    std::vector<QVariantMap> serverRows(const QString& url, const QString& statement)
    {
        QString error;
        const std::optional<RecordTarget> target = ParseRecordTarget(url, &error);
        SqlConnection connection;
        EXPECT_TRUE(target &&
                    connection.openPostgres(target->server, QStringLiteral("The test server"), &error))
            << error.toStdString();
        return rowsOf(connection.db(), statement);
    }

    // Every passed board's flash, as it was when its job ended, holds a
    // serial and a MAC address of its own at the configured places, the
    // ones its passed row records; returns how many there were.
    int expectEachPassedFlashIsItsRow(const std::vector<QVariantMap>& passedRows)
    {
        // A board's job ends once its line has settled, a moment after the
        // station has seen it pass.
        const auto completed = [this] {
            const std::vector<FlashSnapshot> snapshots = flashSnapshots();
            return std::count_if(snapshots.begin(), snapshots.end(),
                                 [](const FlashSnapshot& snapshot) { return snapshot.completed; });
        };
        QElapsedTimer clock;
        clock.start();
        while (completed() < std::ptrdiff_t(passedRows.size()) && clock.elapsed() < 10000)
            QThread::msleep(20);
        QMap<QString, QVariantMap> bySerial;
        for (const QVariantMap& row : passedRows)
            bySerial.insert(row.value("serial").toString(), row);
        QSet<QString> serials;
        QSet<QString> macs;
        int passed = 0;
        for (const FlashSnapshot& snapshot : flashSnapshots()) {
            if (!snapshot.completed)
                continue;
            ++passed;
            SCOPED_TRACE(snapshot.file.toStdString());
            const QString serial =
                QString::fromLatin1(shownBytes(snapshot.file, SerialAddress, SerialLength));
            const QString mac = macOfBytes(shownBytes(snapshot.file, MacAddress, 6));
            serials.insert(serial);
            macs.insert(mac);
            if (!bySerial.contains(serial)) {
                ADD_FAILURE() << serial.toStdString() << " is no passed board's row";
                continue;
            }
            EXPECT_EQ(bySerial[serial].value("mac").toString(), mac);
            EXPECT_EQ(bySerial[serial].value("port_name").toString(), device(snapshot.board));
        }
        EXPECT_EQ(serials.size(), passed) << "every passed board its own serial";
        EXPECT_EQ(macs.size(), passed) << "every passed board its own MAC address";
        return passed;
    }

    QString m_image;
};

// Two stations of three boards each, each board twice, against one server.
// One board of each station fails its first job: station A's before its
// image went out (its header is rejected), station B's after (the board
// cannot decompress it).
TEST_F(IdentityEndToEnd, TwoStationsOnOneServerGiveEveryPassedBoardItsOwnIdentity)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    for (int board = 0; board < 6; ++board)
        startBoardAt(board, loopBoard(board == 1   ? QStringList{"reject#1"}
                                      : board == 4 ? QStringList{"error:N#1"}
                                                   : QStringList{}));
    QProcess second;
    second.start(QStringLiteral(QUORVELL_CLI_PROGRAM),
                 download(configWith(QStringLiteral("b"), unitLines(), "Station=station-b"), url, {3, 4, 5}) +
                     QStringList{"--loop", "--units", "6"});
    ASSERT_TRUE(second.waitForStarted());
    const CliResult first =
        runCli(download(configWith(QStringLiteral("a"), unitLines(), "Station=station-a"), url, {0, 1, 2}) +
               QStringList{"--loop", "--units", "6"});
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(first.exitCode, 1) << first.err.toStdString();
    EXPECT_EQ(second.exitCode(), 1) << second.readAllStandardError().toStdString();

    const std::vector<QVariantMap> passed =
        serverRows(url, QStringLiteral("SELECT serial, mac, port_name FROM units WHERE exit_code = 0"));
    EXPECT_EQ(passed.size(), 10u);
    EXPECT_EQ(expectEachPassedFlashIsItsRow(passed), 10);

    // The board that failed before its image went out gave its values back;
    // the one that failed after spoiled them, and they are no other board's.
    const std::vector<QVariantMap> failed = serverRows(
        url,
        QStringLiteral(
            "SELECT serial, mac, identity_outcome, stage FROM units WHERE exit_code <> 0 ORDER BY stage"));
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].value("identity_outcome").toString(), QStringLiteral("spoiled"));
    EXPECT_EQ(failed[0].value("stage").toString(), QStringLiteral("N"));
    EXPECT_EQ(failed[1].value("identity_outcome").toString(), QStringLiteral("returned"));
    EXPECT_TRUE(failed[1].value("serial").isNull());
    const QString spoiledSerial = failed[0].value("serial").toString();
    const QString spoiledMac = failed[0].value("mac").toString();
    for (const QVariantMap& row : passed) {
        EXPECT_NE(row.value("serial").toString(), spoiledSerial);
        EXPECT_NE(row.value("mac").toString(), spoiledMac);
    }
    const std::vector<QVariantMap> spoiled =
        serverRows(url, QStringLiteral("SELECT text FROM identities WHERE state = 'spoiled' ORDER BY kind"));
    ASSERT_EQ(spoiled.size(), 2u);
    EXPECT_EQ(spoiled[0].value("text").toString(), spoiledMac);
    EXPECT_EQ(spoiled[1].value("text").toString(), spoiledSerial);

    // The report lists each pool's figures and the spoiled values.
    const CliResult report = runCli({"--report-identities", "--json", "--record", url});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    const QJsonObject figures = QJsonDocument::fromJson(report.out.toUtf8()).object();
    const QJsonObject serialPool = figures["pools"].toArray().at(0).toObject();
    EXPECT_EQ(serialPool["kind"].toString(), QStringLiteral("serial"));
    EXPECT_EQ(serialPool["issued"].toInt(), 10);
    EXPECT_EQ(serialPool["spoiled"].toInt(), 1);
    EXPECT_EQ(serialPool["left"].toInt(), 999 - 11);
    QStringList listed;
    for (const QJsonValue& value : figures["spoiled"].toArray())
        listed << value["value"].toString();
    EXPECT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed.contains(spoiledSerial)) << report.out.toStdString();
}

// A station killed while a board's image is on its way: at its restart the
// values that job reserved are spoiled, never issued again, and the next
// board gets the next ones.
TEST_F(IdentityEndToEnd, AStationKilledMidJobIssuesNothingTwiceAfterItsRestart)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    startBoard(loopBoard({"stall@transfer:3000#1"}));
    const QString config = configWith(QStringLiteral("k"), unitLines(), "Station=station-k");
    // Killed while the board, half of its image in, has stopped listening.
    bool killed = false;
    QElapsedTimer sending;
    const CliResult killedRun =
        runCli(download(config, url, {0}) + QStringList{"--loop", "--units", "2"}, [&](QProcess& cli) {
            if (!sending.isValid() && cli.peek(cli.bytesAvailable()).contains("\"stage\":\"K\""))
                sending.start();
            if (!killed && sending.isValid() && sending.elapsed() > 500) {
                ::kill(pid_t(cli.processId()), SIGKILL);
                killed = true;
            }
        });
    ASSERT_TRUE(killed);
    EXPECT_EQ(killedRun.exitCode, -1);
    const std::vector<QVariantMap> held =
        serverRows(url, QStringLiteral("SELECT text, state FROM identities ORDER BY kind DESC"));
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].value("text").toString(), QStringLiteral("QV000001"));
    EXPECT_EQ(held[0].value("state").toString(), QStringLiteral("reserved"));

    const CliResult restarted = runCli(download(config, url, {0}) + QStringList{"--loop", "--units", "1"});
    EXPECT_EQ(restarted.exitCode, 0) << restarted.err.toStdString();
    EXPECT_TRUE(restarted.err.contains(QLatin1String("are spoiled"))) << restarted.err.toStdString();
    const std::vector<QVariantMap> values = serverRows(
        url, QStringLiteral("SELECT text, state FROM identities WHERE kind = 'serial' ORDER BY value"));
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].value("state").toString(), QStringLiteral("spoiled"));
    EXPECT_EQ(values[1].value("text").toString(), QStringLiteral("QV000002"));
    EXPECT_EQ(values[1].value("state").toString(), QStringLiteral("committed"));
    const std::vector<QVariantMap> passed =
        serverRows(url, QStringLiteral("SELECT serial, mac, port_name FROM units WHERE exit_code = 0"));
    EXPECT_EQ(expectEachPassedFlashIsItsRow(passed), 1);
}

// A board back for rework is known by its label and gets its earlier
// serial and MAC again; --find shows both its jobs.
TEST_F(IdentityEndToEnd, ABoardBackForReworkKeepsItsIdentity)
{
    startBoard(QStringLiteral("TQ207V"));
    const QString database = path(QStringLiteral("station.db"));
    const QString config =
        configWith(QStringLiteral("labels"), unitLines(999, "LabelPattern=^L[0-9]{3}$\r\n"));
    for (const char* label : {"L001", "L002", "L001"}) {
        SCOPED_TRACE(label);
        writeFlash(QByteArray(2 * 1024 * 1024, char(0xFF)));
        const CliResult run = runCli(download(config, database, {0}) + QStringList{"--label", label});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(boardJob().clean());
        const QString serial = QString::fromLatin1(flash(SerialAddress, SerialLength));
        EXPECT_EQ(serial, QLatin1String(label) == QLatin1String("L002") ? QStringLiteral("QV000002")
                                                                        : QStringLiteral("QV000001"));
        const QJsonObject end = eventsOf(run.out, QStringLiteral("end")).value(0);
        EXPECT_EQ(end["serial"].toString(), serial);
        EXPECT_EQ(end["label"].toString(), QLatin1String(label));
    }
    EXPECT_EQ(sqliteRows(database, QStringLiteral("SELECT * FROM identities")).size(), 4u) << "no new value";

    const CliResult found = runCli({"--find", "L001", "--json", "--record", database});
    ASSERT_EQ(found.exitCode, 0) << found.err.toStdString();
    const QJsonObject board = QJsonDocument::fromJson(found.out.toUtf8()).object();
    EXPECT_EQ(board["serial"].toString(), QStringLiteral("QV000001"));
    EXPECT_EQ(board["mac"].toString(), QStringLiteral("02:00:5E:10:00:00"));
    ASSERT_EQ(board["jobs"].toArray().size(), 2);
    for (const QJsonValue& job : board["jobs"].toArray())
        EXPECT_EQ(job["serial"].toString(), QStringLiteral("QV000001"));
    // By its MAC address, in another spelling, the same board.
    const CliResult byMac = runCli({"--find", "02-00-5e-10-00-00", "--record", database});
    EXPECT_EQ(byMac.exitCode, 0) << byMac.err.toStdString();
    EXPECT_TRUE(byMac.out.contains(QLatin1String("Board: label L001, serial QV000001")))
        << byMac.out.toStdString();
    EXPECT_EQ(runCli({"--find", "L999", "--record", database}).exitCode, 1);
}

// The last values go, then the next board is refused with the range's
// message and the loop stops; a station that starts on it is refused.
TEST_F(IdentityEndToEnd, AnExhaustedRangeStopsTheLoopWithItsMessage)
{
    startBoard(loopBoard());
    const QString database = path(QStringLiteral("station.db"));
    const QString config = configWith(QStringLiteral("small"), unitLines(2));
    const CliResult run = runCli(download(config, database, {0}) + QStringList{"--loop", "--units", "5"});
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("are used up"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Boards: 2 passed, 1 failed"))) << run.err.toStdString();
    EXPECT_EQ(sqliteRows(database, QStringLiteral("SELECT * FROM identities WHERE kind = 'serial'")).size(),
              2u);

    const std::uint64_t received = boardBytesReceived();
    const CliResult again = runCli(download(config, database, {0}) + QStringList{"--loop"});
    EXPECT_EQ(again.exitCode, 2) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QLatin1String("are used up"))) << again.err.toStdString();
    EXPECT_EQ(boardBytesReceived(), received) << "nothing reached the board";
}

// A gang in a loop takes one label per board from standard input, in the
// order its boards come; a label that breaks the pattern is refused and
// skipped; the end of the input ends the loop.
TEST_F(IdentityEndToEnd, ALoopTakesOneLabelPerBoardFromStandardInput)
{
    startBoardAt(0, loopBoard());
    startBoardAt(1, loopBoard());
    const QString database = path(QStringLiteral("station.db"));
    const QString config =
        configWith(QStringLiteral("labels"), unitLines(999, "LabelPattern=^L[0-9]{3}$\r\n"));
    cliInput = "L001\nL 02\nL002\r\nL003\n";
    const CliResult run = runCli(download(config, database, {0, 1}) + QStringList{"--loop"});
    cliInput = QByteArray();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Label refused: The label \"L 02\" does not match")))
        << run.err.toStdString();
    EXPECT_EQ(eventsOf(run.out, QStringLiteral("labelRefused")).size(), 1);
    const std::vector<QVariantMap> rows = sqliteRows(
        database, QStringLiteral("SELECT label, serial FROM units WHERE exit_code = 0 ORDER BY label"));
    ASSERT_EQ(rows.size(), 3u);
    QSet<QString> serials;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[std::size_t(i)].value("label").toString(), QStringLiteral("L00%1").arg(i + 1));
        serials.insert(rows[std::size_t(i)].value("serial").toString());
    }
    EXPECT_EQ(serials.size(), 3);
}

// Each wrong input is refused before any port opens, naming it: nothing
// reaches the board and no database is made.
TEST_F(IdentityEndToEnd, BadInputIsRefusedBeforeAnyPortOpens)
{
    startBoard(QStringLiteral("TQ207V"));
    const QByteArray labels = unitLines(999, "LabelPattern=^L[0-9]{3}$\r\n");
    struct Case
    {
        const char* name;
        QByteArray unit;
        QByteArray config;
        QStringList arguments;
        QString says;
    };
    const Case cases[] = {
        {"a label with a control character",
         labels,
         {},
         {"--label", "L0\x1b"
                     "1"},
         "control character"},
        {"a label of absurd length", labels, {}, {"--label", QString(5000, QLatin1Char('L'))}, "at most 128"},
        {"a label of another pattern", labels, {}, {"--label", "X001"}, "does not match"},
        {"a pattern that is no regular expression",
         unitLines(999, "LabelPattern=^L([0-9]$\r\n"),
         {},
         {},
         "LabelPattern"},
        {"a template that cannot be formatted",
         "SerialTemplate=QV{counter}\r\nSerialAddress=0x00130100",
         {},
         {},
         "SerialTemplate"},
        {"a range with its first after its last",
         "SerialTemplate=QV{counter:6}\r\nSerialFirst=9\r\nSerialLast=3\r\nSerialAddress=0x00130100",
         {},
         {},
         "range is empty"},
        {"an address outside the section",
         "SerialTemplate=QV{counter:6}\r\nSerialAddress=0x00010000",
         {},
         {},
         "does not lie inside the section"},
        {"an address beyond the file's bytes",
         "SerialTemplate=QV{counter:6}\r\nSerialAddress=0x00137000",
         {},
         {},
         "bytes the download's file gives"},
        {"a pinned digest that is not one", unitLines(), "ImageSHA256=12ab", {}, "64 hexadecimal digits"},
        {"a record of JSON lines",
         unitLines(),
         {},
         {"--record", path(QStringLiteral("units.jsonl"))},
         "JSON lines"},
    };
    const QString database = path(QStringLiteral("never.db"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments = download(configWith(QStringLiteral("bad"), c.unit, c.config), database, {0});
        if (c.arguments.contains(QStringLiteral("--record")))
            arguments = arguments.mid(0, arguments.indexOf(QStringLiteral("--record"))) +
                        arguments.mid(arguments.indexOf(QStringLiteral("--record")) + 2);
        const CliResult run = runCli(arguments + c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QLatin1String("\x1b"))) << "shown escaped";
    }
    EXPECT_EQ(boardBytesReceived(), 0u);
    EXPECT_FALSE(QFileInfo::exists(database));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("units.jsonl"))));
}

} // namespace
