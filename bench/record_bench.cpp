// The line's record at the speed of the line.
//
//   Commit/...      one board's record committed, each of many timed: the
//                   station's SQLite outbox (write-ahead log, full
//                   synchronous commits), a station's own SQLite database,
//                   PostgreSQL over loopback (one unit's server transaction,
//                   as the forwarder makes it), and a board through the
//                   outbox until the server holds it; median, 99th
//                   percentile and the longest
//   Report/...      quorvell-cli --report, the real program, over a
//                   synthetic year of one line (--boards, default 1,000,000:
//                   four stations of eight ports, a board every 31.5 s day
//                   and night, about 3 % failed) on SQLite and on PostgreSQL,
//                   for every grouping, a month's range and the page; the
//                   median of three runs
//   ShiftCount/...  the window's count of a shift on that year (on the
//                   counter's thread in the window; here on this one)
//
//   record_bench [--boards N] [--benchmark_filter=REGEX]
//
// The PostgreSQL server is the tests' (scripts/pg-test-server.sh), started
// here with every commit on the disk (QUORVELL_PG_DURABLE=1, unless the
// environment says otherwise) and removed at the end; the year is made on
// the server with generate_series and on SQLite with a recursive CTE. The
// benchmark measures; it does not pass or fail, and no CI runs it.

#include "bench/benchmarkcases.h"
#include "bench/benchsupport.h"
#include "records/outbox.h"
#include "records/recordschema.h"
#include "records/recordstore.h"
#include "records/shiftcounter.h"
#include "support/postgresserver.h"
#include "support/samplerecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using namespace Bench;

constexpr int Commits = 1000;
constexpr int ReportRuns = 3;
constexpr int ShiftCounts = 50;
constexpr char Shifts[] = "06:00 Early, 14:00 Late, 22:00 Night";

qint64 boardsOfTheYear = 1000000;

Sandbox& sandbox()
{
    static Sandbox instance;
    return instance;
}

PostgresServer* server(std::string* error)
{
    QString reason;
    PostgresServer* found = PostgresServer::shared(&reason);
    if (!found)
        *error = reason.toStdString();
    return found;
}

StationIdentity station()
{
    return {QStringLiteral("station-1"), QStringLiteral(QUORVELL_VERSION), 0x1A2B3C4D};
}

// A board's record as a station hands it over.
JobRecord board(int i)
{
    JobRecord record = SampleJobRecord(i % 8 + 1);
    record.unitId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.start = QDateTime::currentDateTimeUtc().addSecs(-30);
    record.end = record.start.addSecs(30);
    record.host = QStringLiteral("line-host");
    record.device = QStringLiteral("/dev/ttyUSB%1").arg(i % 8);
    record.fileSize = 1048576;
    record.wireBytesSent = 614321;
    return record;
}

double percentileOf(std::vector<double> values, double percent)
{
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, std::size_t(double(values.size() - 1) * percent / 100.0 + 0.5));
    return values[at];
}

// Times commit() Commits times; the case's counters are in milliseconds.
void timeCommits(benchmark::State& state, const std::function<bool(int, std::string*)>& commit)
{
    std::vector<double> ms;
    std::string error;
    for (auto _ : state) {
        for (int i = 0; i < Commits && error.empty(); ++i) {
            QElapsedTimer clock;
            clock.start();
            if (!commit(i, &error))
                break;
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        if (skippedWithError(state, error))
            return;
        double total = 0;
        for (const double value : ms)
            total += value;
        state.SetIterationTime(total / 1000.0);
    }
    state.counters["commits"] = double(ms.size());
    state.counters["median_ms"] = percentileOf(ms, 50);
    state.counters["p99_ms"] = percentileOf(ms, 99);
    state.counters["longest_ms"] = *std::max_element(ms.begin(), ms.end());
}

void commitToOutbox(benchmark::State& state)
{
    Outbox outbox;
    QString error;
    if (!outbox.open(sandbox().filePath(QStringLiteral("outbox.db")), &error) &&
        skippedWithError(state, error.toStdString()))
        return;
    timeCommits(state, [&](int i, std::string* failure) {
        QString why;
        if (outbox.enqueue(QStringLiteral("postgresql://line/records"), MakeUnitRow(board(i), station()),
                           &why))
            return true;
        *failure = why.toStdString();
        return false;
    });
}

void commitToSqlite(benchmark::State& state)
{
    QString error;
    const std::unique_ptr<RecordStore> store =
        RecordStore::open(sandbox().filePath(QStringLiteral("station.db")), station(), &error);
    if (!store && skippedWithError(state, error.toStdString()))
        return;
    timeCommits(state, [&](int i, std::string* failure) {
        QString why;
        if (store->store(board(i), &why))
            return true;
        *failure = why.toStdString();
        return false;
    });
}

std::optional<RecordTarget> newServerDatabase(std::string* error)
{
    PostgresServer* found = server(error);
    if (!found)
        return std::nullopt;
    QString why;
    const std::optional<RecordTarget> target = ParseRecordTarget(found->createDatabase(), &why);
    if (!target)
        *error = "no database on the test server: " + why.toStdString();
    return target;
}

// One unit's server transaction, as the forwarder makes it.
void commitToPostgres(benchmark::State& state)
{
    std::string error;
    const std::optional<RecordTarget> target = newServerDatabase(&error);
    SqlConnection connection;
    QString why;
    if (target && (!connection.openPostgres(target->server, target->text, &why) ||
                   !PrepareSchema(connection.db(), SqlDialect::Postgres, target->text, &why)))
        error = why.toStdString();
    if (skippedWithError(state, error))
        return;
    QSqlDatabase& db = connection.db();
    QSqlQuery insert(db);
    insert.prepare(InsertUnitStatement());
    timeCommits(state, [&](int i, std::string* failure) {
        db.transaction();
        for (const QVariant& value : MakeUnitRow(board(i), station()).values)
            insert.addBindValue(value);
        if (insert.exec() && db.commit())
            return true;
        *failure = insert.lastError().text().toStdString() + db.lastError().text().toStdString();
        return false;
    });
}

// A board stored as a station stores it, until the server holds it.
void commitThroughOutbox(benchmark::State& state)
{
    std::string error;
    const std::optional<RecordTarget> target = newServerDatabase(&error);
    QString why;
    std::unique_ptr<RecordStore> store;
    if (target) {
        store =
            RecordStore::open(target->text, station(), &why, sandbox().filePath(QStringLiteral("outbox.db")));
        if (!store)
            error = why.toStdString();
    }
    if (skippedWithError(state, error))
        return;
    timeCommits(state, [&](int i, std::string* failure) {
        QString why;
        if (!store->store(board(i), &why)) {
            *failure = why.toStdString();
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        const QMetaObject::Connection done =
            QObject::connect(store.get(), &RecordStore::waitingChanged, &loop, [&loop](int count) {
                if (count == 0)
                    loop.quit();
            });
        if (store->waiting() > 0)
            loop.exec();
        QObject::disconnect(done);
        if (store->waiting() == 0)
            return true;
        *failure = "the unit did not reach the server: " + store->waitingReason().toStdString();
        return false;
    });
}

// ---------------------------------------------------------------- a year of one line

// The columns of a synthetic year, in UnitColumns' order, as SQL over the
// board's number i, its start t (TIMESTAMPTZ on PostgreSQL, seconds since
// 1970 on SQLite) and its seconds d: four stations of eight ports, four
// images a quarter each, and failures in stages N, M and K with boards
// whose port did not open among them.
QString yearColumns(SqlDialect dialect)
{
    const bool postgres = dialect == SqlDialect::Postgres;
    const QString unitId = postgres ? QStringLiteral("md5('unit' || i)::uuid")
                                    : QStringLiteral("printf('%08x-0000-4000-8000-%012x', i, i)");
    const QString start =
        postgres ? QStringLiteral("t") : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', t, 'unixepoch')");
    const QString end = postgres ? QStringLiteral("t + d * INTERVAL '1 second'")
                                 : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', t + d, 'unixepoch')");
    const QString image =
        postgres ? QStringLiteral("repeat(chr(97 + (i / 250000)::int), 64)")
                 : QStringLiteral("substr(replace(hex(zeroblob(32)), '00', char(97 + i / 250000)), 1, 64)");
    return QStringLiteral(
               "%1, 'station-' || (i % 4 + 1), 'line-host', '1.0.0.0', '1A2B3C4D', %2, %3, 60, d, "
               "'COM' || (i / 4 % 8 + 1), '/dev/ttyUSB' || (i / 4 % 8), NULL, 'TQ432', '27 MHz', 'SPI "
               "Flash', "
               "'DDRAM', '128Mbit', 'full-page', 'download', 'Main Code', 65536, 1179648, "
               "'firmware-' || (i / 250000) || '.bin', 1048576, %4, NULL, NULL, %4, 614321, 1200, 'off', "
               "CASE WHEN i % 37 = 0 THEN 'Decompress file error' WHEN i % 101 = 0 THEN 'Time-out in stage "
               "M' "
               "WHEN i % 997 = 0 THEN 'Cancelled' ELSE 'Mission completed' END, "
               "CASE WHEN i % 1009 = 0 THEN NULL WHEN i % 37 = 0 THEN 'N' WHEN i % 101 = 0 THEN 'M' "
               "WHEN i % 997 = 0 THEN 'K' ELSE 'O' END, "
               "CASE WHEN i % 1009 = 0 THEN 3 WHEN i % 37 = 0 THEN 1 WHEN i % 101 = 0 THEN 4 "
               "WHEN i % 997 = 0 THEN 130 ELSE 0 END")
        .arg(unitId, start, end, image);
}

QString yearStatement(SqlDialect dialect, qint64 boards)
{
    QStringList names;
    for (const UnitColumn& column : UnitColumns())
        names << QLatin1String(column.name);
    // 2026-01-01T00:00:00Z, one board every 31.536 s, 20 to 39.9 s each. One
    // arg() for all: the columns hold printf's own % markers.
    const QString statement =
        dialect == SqlDialect::Postgres
            ? QStringLiteral(
                  "INSERT INTO units (%1) SELECT %2 FROM (SELECT i, TIMESTAMPTZ '2026-01-01 00:00:00+00' "
                  "+ i * INTERVAL '31.536 seconds' AS t, 20 + (i * 7919 % 200) / 10.0 AS d "
                  "FROM generate_series(0::BIGINT, %3) AS i) AS boards")
            : QStringLiteral(
                  "WITH RECURSIVE numbers(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM numbers WHERE i < "
                  "%3) INSERT INTO units (%1) SELECT %2 FROM (SELECT i, 1767225600 + i * 31.536 AS t, "
                  "20 + (i * 7919 % 200) / 10.0 AS d FROM numbers) AS boards");
    return statement.arg(names.join(QStringLiteral(", ")), yearColumns(dialect), QString::number(boards - 1));
}

// The year in a new database at target; what it took, or the error.
bool makeYear(const RecordTarget& target, std::string* error)
{
    const SqlDialect dialect =
        target.backend == RecordBackend::Postgres ? SqlDialect::Postgres : SqlDialect::Sqlite;
    SqlConnection connection;
    QString why;
    const bool opened = dialect == SqlDialect::Postgres
                            ? connection.openPostgres(target.server, target.text, &why)
                            : connection.openSqlite(target.text, &why);
    if (!opened || !PrepareSchema(connection.db(), dialect, target.text, &why)) {
        *error = why.toStdString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    QSqlQuery query(connection.db());
    if (!query.exec(yearStatement(dialect, boardsOfTheYear)) ||
        (dialect == SqlDialect::Postgres && !query.exec(QStringLiteral("ANALYZE units")))) {
        *error = "the year could not be made: " + query.lastError().text().toStdString();
        return false;
    }
    std::printf("%s: %lld boards made in %.1f s\n", target.text.toStdString().c_str(), boardsOfTheYear,
                double(clock.elapsed()) / 1000.0);
    std::fflush(stdout);
    return true;
}

// The year's database of each kind, made once.
std::optional<RecordTarget> year(SqlDialect dialect, std::string* error)
{
    static std::optional<RecordTarget> made[2];
    static std::string failure[2];
    const int index = dialect == SqlDialect::Postgres ? 1 : 0;
    if (!made[index] && failure[index].empty()) {
        std::optional<RecordTarget> target;
        if (dialect == SqlDialect::Postgres) {
            target = newServerDatabase(&failure[index]);
        } else {
            QString why;
            target = ParseRecordTarget(sandbox().filePath(QStringLiteral("year.db")), &why);
        }
        if (target && makeYear(*target, &failure[index]))
            made[index] = target;
    }
    *error = failure[index];
    return made[index];
}

// One run of quorvell-cli --report; its seconds, or -1 with *error.
double runReport(const RecordTarget& target, const QStringList& arguments, std::string* error)
{
    const QString config = sandbox().filePath(QStringLiteral("report.ini"));
    writeFile(config, QByteArray("[Config]\nShifts=") + Shifts + '\n');
    QProcess cli;
    QProcessEnvironment environment;
    for (const std::string& entry : sandbox().environment()) {
        const std::size_t equals = entry.find('=');
        environment.insert(QString::fromStdString(entry.substr(0, equals)),
                           QString::fromStdString(entry.substr(equals + 1)));
    }
    cli.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    cli.start(QString::fromStdString(cliProgram()),
              QStringList{"--report", "--record", target.text, "--config", config} + arguments);
    if (!cli.waitForFinished(600000) || cli.exitCode() != 0) {
        *error = "quorvell-cli --report failed: " + cli.readAllStandardError().toStdString();
        return -1;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (arguments.contains(QStringLiteral("json"))) {
        const QJsonObject report = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
        const qint64 boards = report.value("total").toObject().value("boards").toInteger();
        if (!arguments.contains(QStringLiteral("--since")) && boards < boardsOfTheYear * 99 / 100)
            *error = "the report counts " + std::to_string(boards) + " boards";
    }
    return seconds;
}

void report(benchmark::State& state, SqlDialect dialect, QStringList arguments)
{
    std::string error;
    const std::optional<RecordTarget> target = year(dialect, &error);
    if (skippedWithError(state, error))
        return;
    if (!arguments.contains(QStringLiteral("--format")))
        arguments << "--format"
                  << "json";
    std::vector<double> runs;
    for (auto _ : state) {
        for (int i = 0; i < ReportRuns && error.empty(); ++i)
            runs.push_back(runReport(*target, arguments, &error));
        if (skippedWithError(state, error))
            return;
        state.SetIterationTime(percentileOf(runs, 50));
    }
    state.counters["median_s"] = percentileOf(runs, 50);
    state.counters["longest_s"] = *std::max_element(runs.begin(), runs.end());
}

// The window's count of one shift of the year, as its counter reads it.
void shiftCount(benchmark::State& state, SqlDialect dialect)
{
    std::string error;
    const std::optional<RecordTarget> target = year(dialect, &error);
    if (skippedWithError(state, error))
        return;
    QString why;
    const ShiftSpan span = ShiftAt(*ParseShifts(QLatin1String(Shifts), &why),
                                   QDateTime(QDate(2026, 12, 31), QTime(15, 0), Qt::UTC));
    ShiftCountReader reader(*target, QStringLiteral("station-1"));
    ShiftCount last;
    QObject::connect(&reader, &ShiftCountReader::counted, [&last](const ShiftCount& count) { last = count; });
    QElapsedTimer clock;
    clock.start();
    reader.count(span);
    const double firstMs = double(clock.nsecsElapsed()) / 1e6;
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < ShiftCounts; ++i) {
            clock.restart();
            reader.count(span);
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        if (skippedWithError(state, last.error.toStdString()))
            return;
        state.SetIterationTime(percentileOf(ms, 50) / 1000.0);
    }
    state.counters["first_ms"] = firstMs;
    state.counters["median_ms"] = percentileOf(ms, 50);
    state.counters["longest_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["boards"] = double(last.passed + last.failed);
}

void registerCases()
{
    registerOnce("Commit/SqliteOutbox", benchmark::kMillisecond, commitToOutbox);
    registerOnce("Commit/SqliteDatabase", benchmark::kMillisecond, commitToSqlite);
    registerOnce("Commit/PostgresLoopback", benchmark::kMillisecond, commitToPostgres);
    registerOnce("Commit/ThroughOutboxToPostgres", benchmark::kMillisecond, commitThroughOutbox);
    const std::pair<const char*, QStringList> reports[] = {
        {"Whole", {}},
        {"ByStation", {"--by", "station"}},
        {"ByPort", {"--by", "port"}},
        {"ByShift", {"--by", "shift"}},
        {"ByImage", {"--by", "image"}},
        {"ByDay", {"--by", "day"}},
        {"JuneByDay", {"--since", "2026-06-01", "--until", "2026-06-30", "--by", "day"}},
        {"PageByPort", {"--by", "port", "--format", "html"}},
    };
    for (const auto& [dialect, name] :
         {std::pair{SqlDialect::Sqlite, "Sqlite"}, std::pair{SqlDialect::Postgres, "Postgres"}}) {
        for (const auto& [what, arguments] : reports)
            registerOnce(std::string("Report/") + name + "/" + what, benchmark::kSecond, report, dialect,
                         arguments);
        registerOnce(std::string("ShiftCount/") + name, benchmark::kMillisecond, shiftCount, dialect);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // --boards N is this benchmark's; the rest is Google Benchmark's.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--boards") == 0 && i + 1 < argc)
            boardsOfTheYear = std::max(1LL, std::atoll(argv[++i]));
        else
            arguments.push_back(argv[i]);
    }
    int count = int(arguments.size());
    if (!sandbox().enter()) {
        std::fprintf(stderr, "no folder for the benchmark's files\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QUORVELL_PG_DURABLE"))
        qputenv("QUORVELL_PG_DURABLE", "1");
    QCoreApplication app(count, arguments.data());
    registerCases();
    return runRegisteredBenchmarks(count, arguments.data()) ? 0 : 2;
}
