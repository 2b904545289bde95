// quorvell-cli --report as a line lead runs it: on the SQLite database that
// real jobs of a station's loop wrote, on a server after the station's
// outbox is forwarded, with its refusals and their exit codes, and its page
// rendered in a real headless browser (Debian's chromium), looked at as a
// picture and its figures read back from the browser's DOM and compared
// with the database.
#include "clirunner.h"

#include "records/outbox.h"
#include "support/postgresserver.h"
#include "tests/records/linejobs.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <unistd.h>

namespace {

class ReportEndToEndTest : public EndToEndTest
{
protected:
    // The test's configuration with [Config] lines added.
    QString configWith(const QByteArray& lines)
    {
        QByteArray text = readTestFile(configPath());
        const QByteArray end = text.contains("\r\n") ? "\r\n" : "\n";
        text.replace("[Config]" + end, "[Config]" + end + lines + end);
        return writeFile(QStringLiteral("report.ini"), text);
    }

    // An SQLite database with the line of linejobs.h.
    QString lineDatabase()
    {
        const QString database = path(QStringLiteral("line.db"));
        SqlConnection connection;
        QString error;
        EXPECT_TRUE(connection.openSqlite(database, &error) &&
                    PrepareSchema(connection.db(), SqlDialect::Sqlite, QStringLiteral("The test's database"),
                                  &error) &&
                    insertLine(connection.db(), &error))
            << error.toStdString();
        return database;
    }

    QJsonObject reportJson(const QStringList& arguments)
    {
        const CliResult run = runCli(QStringList{"--report", "--format", "json"} + arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return QJsonDocument::fromJson(run.out.toUtf8()).object();
    }
};

// The figures of a station's real loop: three boards, the second of which
// fails in stage N, and the report counts them as the database holds them.
TEST_F(ReportEndToEndTest, ReportsTheBoardsThatAStationsLoopRecorded)
{
    BoardSetup setup;
    setup.restartAfterMs = 100;
    setup.faults = {QStringLiteral("error:N#2")};
    startBoard(setup);
    const QString database = path(QStringLiteral("station.db"));
    const CliResult loop = runCli({"--port", device(), "--mode", "download", "--section", Logo.name, "--file",
                                   writeFile(QStringLiteral("image.bin"), randomBytes(12000, 7)), "--loop",
                                   "--units", "3", "--record", database});
    EXPECT_EQ(loop.exitCode, 1) << loop.err.toStdString();
    for (int i = 0; i < 3; ++i)
        boardJob();
    takeBoardDeviations();

    const QJsonObject report = reportJson({"--record", database, "--by", "port"});
    const QJsonObject total = report.value("total").toObject();
    EXPECT_EQ(total.value("boards").toInteger(), 3);
    EXPECT_EQ(total.value("passed").toInteger(), 2);
    EXPECT_EQ(total.value("failed").toInteger(), 1);
    const QJsonArray failures = report.value("failures").toArray();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].toObject().value("stage").toString(), QStringLiteral("N"));

    SqlConnection connection;
    QString error;
    ASSERT_TRUE(connection.openSqlite(database, &error)) << error.toStdString();
    const std::vector<QVariantMap> rows = rowsOf(
        connection.db(),
        QStringLiteral("SELECT port_name, status, duration_seconds FROM units ORDER BY duration_seconds"));
    ASSERT_EQ(rows.size(), 3u);
    QStringList failedStatuses;
    for (const QVariantMap& row : rows) {
        if (row.value("status").toString() != QLatin1String("Mission completed"))
            failedStatuses << row.value("status").toString();
    }
    EXPECT_EQ(failedStatuses, QStringList{failures[0].toObject().value("status").toString()});
    EXPECT_NEAR(total.value("median_seconds").toDouble(), rows[1].value("duration_seconds").toDouble(), 1e-3);
    const QJsonArray groups = report.value("groups").toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toObject().value("port_name").toString(), rows[0].value("port_name").toString());
}

// On a server the station's outbox goes first: the units that waited are
// in the report, and none waits afterwards.
TEST_F(ReportEndToEndTest, OnAServerTheOutboxIsForwardedFirst)
{
    QUORVELL_REQUIRE_POSTGRES(server);
    const QString url = server->createDatabase();
    {
        Outbox outbox;
        QString error;
        ASSERT_TRUE(outbox.open(Outbox::defaultPath(), &error)) << error.toStdString();
        for (const LineJob& job : LineJobs)
            ASSERT_TRUE(outbox.enqueue(url, lineRow(lineRecord(job), QLatin1String(job.station)), &error))
                << error.toStdString();
    }
    const QJsonObject report = reportJson(
        {"--record", url, "--by", "shift", "--config", configWith(QByteArray("Shifts=") + LineShifts)});
    EXPECT_EQ(report.value("total").toObject().value("boards").toInteger(), 11);
    EXPECT_EQ(report.value("records_waiting").toInt(-1), 0);
    EXPECT_EQ(report.value("groups").toArray().size(), 5);
    Outbox outbox;
    QString error;
    ASSERT_TRUE(outbox.open(Outbox::defaultPath(), &error));
    EXPECT_EQ(outbox.waiting(url), 0);
}

// What cannot be reported is told with its exit code: 2 for a wrong option
// or a target that holds no database, 1 for a database that cannot be read.
TEST_F(ReportEndToEndTest, WhatCannotBeReportedIsRefusedWithItsExitCode)
{
    const QString database = lineDatabase();
    QByteArray damaged = readTestFile(database);
    damaged.replace(100, damaged.size() - 100, QByteArray(damaged.size() - 100, 'x'));
    const QString damagedDatabase = writeFile(QStringLiteral("damaged.db"), damaged);
    const QString badShifts = configWith("Shifts=06:00 Early, 25:00 Late");
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--report", "--record", path(QStringLiteral("units.jsonl"))}, 2, "is a file of JSON lines"},
        {{"--report", "--record", path(QStringLiteral("missing.db"))}, 2, "does not exist"},
        {{"--report"}, 2, "give --record"},
        {{"--report", "--record", database, "--since", "last week"}, 2, "--since takes a date"},
        {{"--report", "--record", database, "--since", "2026-12-16", "--until", "2026-12-15"},
         2,
         "must come after"},
        {{"--report", "--record", database, "--by", "operator"},
         2,
         "--by takes station, port, shift, image or day"},
        {{"--report", "--record", database, "--format", "pdf"}, 2, "--format takes table, csv, json or html"},
        {{"--report", "--record", database, "--by", "shift"}, 2, "--by shift needs the line's shifts"},
        {{"--report", "--record", database, "--config", badShifts},
         2,
         "Entry 2 of the configuration's Shifts"},
        {{"--since", "2026-12-15", "--port", "COM1"}, 2, "--since belongs to --report"},
        {{"--report", "--forward", "--record", database}, 2, "Give only one of"},
        {{"--report", "--record", damagedDatabase}, 1, "damaged"},
        {{"--report", "--record", "postgresql://quorvell@127.0.0.1:1/line", "--forward-wait", "1"},
         1,
         "cannot be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliResult run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.says))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing.db")))) << "a report creates no database";
    EXPECT_EQ(readTestFile(damagedDatabase), damaged);
}

// The table on a terminal's stream and CSV for a spreadsheet, from the same
// database, say the same figures.
TEST_F(ReportEndToEndTest, TheTableAndCsvSayTheSameFigures)
{
    const QString database = lineDatabase();
    const CliResult table = runCli({"--report", "--record", database, "--by", "station"});
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    EXPECT_TRUE(table.out.contains(QStringLiteral("Boards 11 \u00b7 passed 7 \u00b7 failed 4")))
        << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QLatin1String("median 50.0 s, 95th percentile 100.0 s")))
        << table.out.toStdString();
    EXPECT_TRUE(table.out.contains(QRegularExpression(QStringLiteral("station-a +7 +4 +3 +57\\.1 %"))))
        << table.out.toStdString();
    const CliResult csv = runCli({"--report", "--record", database, "--by", "station", "--format", "csv"});
    EXPECT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    const QStringList lines = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("station-a,7,4,3,0.571429,"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QLatin1String("station-b,4,3,1,0.750000,"))) << lines[2].toStdString();
}

// ---------------------------------------------------------------- the page in a browser

// Debian's chromium, headless, with a profile of its own that no one else
// uses, and no sandbox only where it cannot have one (as root).
class HeadlessBrowser
{
public:
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("chromium")); }

    explicit HeadlessBrowser(const QString& profile) : m_profile(profile) {}

    // Runs the browser on the page with the further arguments; its stdout.
    std::optional<QByteArray> run(const QString& page, const QStringList& arguments)
    {
        QStringList all{"--headless",
                        "--disable-gpu",
                        "--no-first-run",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "--disable-sync",
                        "--user-data-dir=" + m_profile};
        if (::geteuid() == 0)
            all << "--no-sandbox";
        all << arguments << QUrl::fromLocalFile(page).toString();
        QProcess browser;
        browser.start(program(), all);
        if (!browser.waitForFinished(60000) || browser.exitStatus() != QProcess::NormalExit ||
            browser.exitCode() != 0) {
            browser.kill();
            ADD_FAILURE() << "chromium failed: " << browser.readAllStandardError().toStdString();
            return std::nullopt;
        }
        return browser.readAllStandardOutput();
    }

private:
    QString m_profile;
};

// Every figure element's value in the rendered DOM, by its data-field: the
// summary's tiles, then the rows in the order of the page.
std::vector<std::pair<QString, QString>> figuresOf(const QString& dom)
{
    static const QRegularExpression figure(
        QStringLiteral("data-field=\"([a-z_0-9]+)\"[^>]*?data-value=\"([^\"]*)\""));
    std::vector<std::pair<QString, QString>> figures;
    for (const QRegularExpressionMatch& match : figure.globalMatch(dom))
        figures.emplace_back(match.captured(1), match.captured(2));
    return figures;
}

// The page as a line lead opens it: chromium renders it, the picture shows
// both charts in their colours, and the figures in its DOM are the
// database's. QUORVELL_REPORT_SCREENSHOT names a file that keeps the
// picture, to be looked at.
TEST_F(ReportEndToEndTest, ThePageRendersInABrowserWithTheDatabasesFigures)
{
    if (HeadlessBrowser::program().isEmpty())
        GTEST_SKIP() << "No chromium on PATH (Debian's chromium package); the page is not rendered.";
    const QString database = lineDatabase();
    {
        SqlConnection connection;
        QString error;
        ASSERT_TRUE(connection.openSqlite(database, &error));
        JobRecord hostile = lineRecord(LineJobs[4]);
        hostile.unitId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        hostile.status = QStringLiteral("<script>document.title='x'</script><img src=x>");
        ASSERT_TRUE(insertRow(connection.db(), lineRow(hostile, QStringLiteral("station-a")), &error));
    }
    const CliResult html = runCli({"--report", "--record", database, "--by", "port", "--format", "html",
                                   "--config", configWith(QByteArray("Shifts=") + LineShifts)});
    ASSERT_EQ(html.exitCode, 0) << html.err.toStdString();
    const QString page = writeFile(QStringLiteral("report.html"), html.out.toUtf8());

    HeadlessBrowser browser(path(QStringLiteral("browser-profile")));
    const std::optional<QByteArray> dom = browser.run(page, {"--dump-dom"});
    ASSERT_TRUE(dom);
    const QString text = QString::fromUtf8(*dom);
    EXPECT_FALSE(text.contains(QLatin1String("<script"))) << "the status is text, not markup";
    EXPECT_FALSE(text.contains(QLatin1String("<img"))) << "the status is text, not markup";
    EXPECT_TRUE(text.contains(QLatin1String("&lt;script&gt;")));

    // The figures against the database's own views and rows.
    SqlConnection connection;
    QString error;
    ASSERT_TRUE(connection.openSqlite(database, &error));
    const std::vector<QVariantMap> station =
        rowsOf(connection.db(),
               QStringLiteral("SELECT SUM(boards) AS boards, SUM(passed) AS passed, SUM(failed) AS failed "
                              "FROM yield_by_station"));
    const std::vector<std::pair<QString, QString>> figures = figuresOf(text);
    ASSERT_GE(figures.size(), 7u);
    EXPECT_EQ(figures[0], std::pair(QStringLiteral("boards"), station[0].value("boards").toString()));
    EXPECT_EQ(figures[1], std::pair(QStringLiteral("passed"), station[0].value("passed").toString()));
    EXPECT_EQ(figures[2], std::pair(QStringLiteral("failed"), station[0].value("failed").toString()));
    EXPECT_EQ(figures[3].first, QStringLiteral("first_pass_yield"));
    EXPECT_NEAR(figures[3].second.toDouble(),
                station[0].value("passed").toDouble() / station[0].value("boards").toDouble(), 1e-6);
    static const QRegularExpression port(QStringLiteral(
        "data-field=\"port\" data-station=\"([^\"]*)\" data-port=\"([^\"]*)\" data-boards=\"(\\d+)\" "
        "data-passed=\"(\\d+)\""));
    const std::vector<QVariantMap> ports =
        rowsOf(connection.db(), QStringLiteral("SELECT station, port_name, boards, passed FROM yield_by_port "
                                               "ORDER BY station, port_name"));
    QStringList shown;
    QStringList expected;
    for (const QRegularExpressionMatch& match : port.globalMatch(text))
        shown << match.captured(1) + ' ' + match.captured(2) + ' ' + match.captured(3) + ' ' +
                     match.captured(4);
    for (const QVariantMap& row : ports)
        expected << row.value("station").toString() + ' ' + row.value("port_name").toString() + ' ' +
                        row.value("boards").toString() + ' ' + row.value("passed").toString();
    EXPECT_EQ(shown, expected);
    qint64 hourly = 0;
    for (const auto& [field, value] : figures)
        hourly += field == QLatin1String("period") ? qint64(value.toDouble()) : 0;
    EXPECT_EQ(hourly, station[0].value("boards").toLongLong()) << "every board in one hour's bar";

    // The picture: both charts drawn, in the passed and the failed colour.
    const QString picture = path(QStringLiteral("report.png"));
    ASSERT_TRUE(
        browser.run(page, {"--screenshot=" + picture, "--window-size=1100,1500", "--hide-scrollbars"}));
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1100, 1500));
    int green = 0;
    int red = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            green += pixel == qRgb(0x2e, 0x7d, 0x32);
            red += pixel == qRgb(0xc6, 0x28, 0x28);
        }
    }
    EXPECT_GT(green, 2000) << "the bars of passed boards";
    EXPECT_GT(red, 200) << "the bars of failed boards";
    if (const QString keep = qEnvironmentVariable("QUORVELL_REPORT_SCREENSHOT"); !keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(picture, keep);
    }
}

} // namespace
