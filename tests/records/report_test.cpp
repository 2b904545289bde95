// The line's report on SQLite files (the report's figures against the
// database: reportchecks.h), the shifts of [Config] "Shifts", the bounds of
// --since and --until, and the window's count of a shift read on a thread
// of its own.
#include "records/linedatabase.h"
#include "records/shiftcounter.h"
#include "tests/records/reportchecks.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// A new SQLite database with the line's schema.
struct SqliteLine
{
    bool open(QString*)
    {
        QString error;
        const bool opened =
            connection.openSqlite(dir.filePath(QStringLiteral("line.db")), &error) &&
            PrepareSchema(connection.db(), SqlDialect::Sqlite, QStringLiteral("The test's database"), &error);
        if (!opened)
            ADD_FAILURE() << error.toStdString();
        return opened;
    }
    QSqlDatabase& db() { return connection.db(); }

    QTemporaryDir dir;
    SqlConnection connection;
};

} // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, LineReport, SqliteLine);

namespace {

TEST(Shifts, TheConfiguredTextGivesTheShiftsInTheOrderOfTheirStarts)
{
    QString error;
    const std::optional<std::vector<Shift>> shifts =
        ParseShifts(QStringLiteral(" 22:00 Night , 06:00 Early,14:00:30  Late shift"), &error);
    ASSERT_TRUE(shifts) << error.toStdString();
    EXPECT_EQ(*shifts, (std::vector<Shift>{{QTime(6, 0), QStringLiteral("Early")},
                                           {QTime(14, 0, 30), QStringLiteral("Late shift")},
                                           {QTime(22, 0), QStringLiteral("Night")}}));
    EXPECT_EQ(ShiftsText(*shifts), QStringLiteral("06:00 Early, 14:00:30 Late shift, 22:00 Night"));
    EXPECT_TRUE(ParseShifts(QString(), &error)->empty());
}

TEST(Shifts, AnEntryThatIsNoShiftIsRefusedByItsNumber)
{
    const struct
    {
        const char* text;
        const char* says;
    } cases[] = {
        {"06:00 Early, 25:00 Late",
         "Entry 2 of the configuration's Shifts, \"25:00 Late\", is not a start time"},
        {"06:00", "Entry 1 of the configuration's Shifts, \"06:00\", is not a start time and a name"},
        {"Early 06:00", "Entry 1"},
        {"06:00 Early,", "Entry 2 of the configuration's Shifts, \"\", is not"},
        {"06:00 Early, 6:00 Late",
         "Entry 2 of the configuration's Shifts, \"6:00 Late\", starts when another"},
        {"06:00 Early, 14:00 early", "\"14:00 early\", names a shift named before"},
        {"06:00 Early, 25:00 \x1bLate", "\"25:00 \\x1BLate\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        EXPECT_FALSE(ParseShifts(QString::fromLatin1(c.text), &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    }
}

// The shift of a moment, and its span on the station's clock; a night
// shift runs past midnight and belongs to the day it began.
TEST(Shifts, AMomentFallsInTheShiftWhoseStartIsTheLatestBeforeIt)
{
    QString error;
    const std::vector<Shift> shifts = *ParseShifts(QLatin1String(LineShifts), &error);
    const struct
    {
        const char* at;
        const char* shift;
        const char* day;
        const char* start;
        const char* end;
    } cases[] = {
        {"2026-12-15T06:00:00", "Early", "2026-12-15", "2026-12-15T06:00:00", "2026-12-15T14:00:00"},
        {"2026-12-15T13:59:59", "Early", "2026-12-15", "2026-12-15T06:00:00", "2026-12-15T14:00:00"},
        {"2026-12-15T14:00:00", "Late", "2026-12-15", "2026-12-15T14:00:00", "2026-12-15T22:00:00"},
        {"2026-12-15T23:10:00", "Night", "2026-12-15", "2026-12-15T22:00:00", "2026-12-16T06:00:00"},
        {"2026-12-16T05:59:59", "Night", "2026-12-15", "2026-12-15T22:00:00", "2026-12-16T06:00:00"},
        {"2027-01-01T00:30:00", "Night", "2026-12-31", "2026-12-31T22:00:00", "2027-01-01T06:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const ShiftSpan span = ShiftAt(shifts, wallClockOf(c.at));
        EXPECT_EQ(span.name, QLatin1String(c.shift));
        EXPECT_EQ(span.day, QDate::fromString(QLatin1String(c.day), Qt::ISODate));
        EXPECT_EQ(span.start, wallClockOf(c.start));
        EXPECT_EQ(span.end, wallClockOf(c.end));
    }
    // Without shifts the span is the day.
    const ShiftSpan day = ShiftAt({}, wallClockOf("2026-12-15T09:00:00"));
    EXPECT_TRUE(day.name.isEmpty());
    EXPECT_EQ(day.start, wallClockOf("2026-12-15T00:00:00"));
    EXPECT_EQ(day.end, wallClockOf("2026-12-16T00:00:00"));
}

TEST(ReportRange, TheBoundsTakeDatesClockTimesAndMoments)
{
    const struct
    {
        const char* text;
        bool until;
        const char* time; // UTC or the clock, as ReportBoundText prints it
    } cases[] = {
        {"2026-12-15", false, "2026-12-15T00:00:00"},
        {"2026-12-15", true, "2026-12-16T00:00:00"},
        {"2026-12-15T14:00", false, "2026-12-15T14:00:00"},
        {"2026-12-15 14:00:30", true, "2026-12-15T14:00:30"},
        {"2026-12-15T13:00Z", false, "2026-12-15T13:00:00Z"},
        {"2026-12-15T14:00+01:00", false, "2026-12-15T13:00:00Z"},
        {"2026-12-15T08:00-05:30", true, "2026-12-15T13:30:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const std::optional<ReportBound> bound =
            ParseReportBound(QStringLiteral("--since"), QLatin1String(c.text), c.until, &error);
        ASSERT_TRUE(bound) << error.toStdString();
        EXPECT_EQ(ReportBoundText(*bound), QLatin1String(c.time));
    }
    for (const char* wrong : {"yesterday", "2026-13-01", "2026-12-15T24:00", "15.12.2026", "2026-12-15Z",
                              "2026-12-15T14:00+15:00", "2026-12-15T14"}) {
        SCOPED_TRACE(wrong);
        QString error;
        EXPECT_FALSE(ParseReportBound(QStringLiteral("--until"), QLatin1String(wrong), true, &error));
        EXPECT_TRUE(error.startsWith(QLatin1String("--until takes a date (2026-12-15)")))
            << error.toStdString();
    }
}

// The window's count of a shift: read on the counter's thread from the
// station's database, the station's own boards of the shift only.
TEST(ShiftCounter, CountsTheStationsBoardsOfTheCurrentShift)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.db"));
    QString error;
    RecordTarget target = *ParseRecordTarget(path, &error);
    const std::vector<Shift> shifts = *ParseShifts(QLatin1String(LineShifts), &error);
    const ShiftSpan now = ShiftAt(shifts, WallClockNow());

    ShiftCounter counter(target, QStringLiteral("station-a"), shifts);
    QSignalSpy counted(&counter, &ShiftCounter::counted);
    counter.refresh();
    ASSERT_TRUE(counted.wait(10000));
    ShiftCount count = counted.takeFirst().at(0).value<ShiftCount>();
    EXPECT_TRUE(count.error.isEmpty()) << count.error.toStdString();
    EXPECT_EQ(count.passed + count.failed, 0) << "no database yet, no board";
    EXPECT_FALSE(QFileInfo::exists(path)) << "a count creates no database";
    EXPECT_EQ(count.span.name, now.name);

    // Boards of this shift on this machine's clock, one of them failed;
    // one of the shift before and one of another station are not counted.
    SqlConnection connection;
    ASSERT_EQ(OpenLineDatabase(target, &connection, &error), LineDatabaseFailure::NoDatabase);
    ASSERT_TRUE(
        connection.openSqlite(path, &error) &&
        PrepareSchema(connection.db(), SqlDialect::Sqlite, QStringLiteral("The test's database"), &error))
        << error.toStdString();
    const QDateTime shiftStart = now.start;
    const auto job = [&](const char* station, qint64 secondsIn, int exitCode) {
        JobRecord record = finishedJob(1, exitCode);
        record.start = QDateTime(shiftStart.date(), shiftStart.time()).addSecs(secondsIn);
        record.end = record.start.addSecs(20);
        ASSERT_TRUE(
            insertRow(connection.db(), MakeUnitRow(record, testStation(QLatin1String(station))), &error))
            << error.toStdString();
    };
    job("station-a", 1, 0);
    job("station-a", 2, 0);
    job("station-a", 3, 1);
    job("station-a", -60, 0);
    job("station-b", 4, 0);
    counter.refresh();
    ASSERT_TRUE(counted.wait(10000));
    count = counted.takeFirst().at(0).value<ShiftCount>();
    EXPECT_TRUE(count.error.isEmpty()) << count.error.toStdString();
    EXPECT_EQ(count.passed, 2);
    EXPECT_EQ(count.failed, 1);
    EXPECT_EQ(count.span.start, now.start);
}

} // namespace
