#pragma once

// The report's figures checked against the line's database, the same tests
// on each kind of database (a typed test suite: report_test.cpp runs it on
// SQLite files, report_server_test.cpp on a real PostgreSQL server). The
// database holds the line of linejobs.h; each test asks for a report and
// compares it with the jobs counted plainly and with the database's own
// views.

#include "records/reportformat.h"
#include "records/reporthtml.h"
#include "records/shifts.h"
#include "tests/records/linejobs.h"
#include "tests/records/qtprinting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// The fields of a CSV text (RFC 4180: quoted fields, doubled quotes), row
// by row.
inline std::vector<QStringList> parseCsv(const QByteArray& bytes)
{
    std::vector<QStringList> rows;
    const QString text = QString::fromUtf8(bytes);
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                field += text[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            row << field;
            rows.push_back(row);
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

template <typename Database> class LineReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString reason;
        if (!m_database.open(&reason))
            GTEST_SKIP() << reason.toStdString();
        QString error;
        ASSERT_TRUE(insertLine(db(), &error)) << error.toStdString();
        const std::optional<std::vector<Shift>> shifts = ParseShifts(QLatin1String(LineShifts), &error);
        ASSERT_TRUE(shifts) << error.toStdString();
        ASSERT_TRUE(StoreShifts(db(), *shifts, &error)) << error.toStdString();
    }

    QSqlDatabase& db() { return m_database.db(); }

    Report report(ReportGrouping by, const QString& since = QString(), const QString& until = QString())
    {
        ReportRequest request;
        request.by = by;
        QString error;
        if (!since.isEmpty())
            request.range.since = ParseReportBound(QStringLiteral("--since"), since, false, &error);
        if (!until.isEmpty())
            request.range.until = ParseReportBound(QStringLiteral("--until"), until, true, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        const std::optional<Report> read = ReadReport(db(), request, &error);
        EXPECT_TRUE(read) << error.toStdString();
        return read.value_or(Report());
    }

    // The groups of a report against the plainly counted ones.
    void expectGroups(const Report& report)
    {
        const auto expected = plainGroups(report.request.by);
        ASSERT_EQ(report.groups.size(), expected.size());
        for (const ReportGroup& group : report.groups) {
            SCOPED_TRACE(group.key.join(QLatin1Char(' ')).toStdString());
            const auto found = expected.find(group.key);
            ASSERT_NE(found, expected.end());
            expectFigures(group.figures, expectedOf(found->second));
        }
    }

    Database m_database;
};

TYPED_TEST_SUITE_P(LineReport);

// Without a range or a grouping: every board of the line, the median and
// 95th percentile of their times, and the failures ranked.
TYPED_TEST_P(LineReport, TheWholeLineHasItsFiguresAndItsFailuresRanked)
{
    const Report report = this->report(ReportGrouping::None);
    std::vector<const LineJob*> all;
    for (const LineJob& job : LineJobs)
        all.push_back(&job);
    expectFigures(report.total, expectedOf(all));
    // The same worked out by hand: eleven boards (the port that did not
    // open is none) of 5 to 110 s.
    EXPECT_EQ(report.total.boards, 11);
    EXPECT_EQ(report.total.passed, 7);
    EXPECT_DOUBLE_EQ(*report.total.medianSeconds, 50.0);
    EXPECT_DOUBLE_EQ(*report.total.p95Seconds, 100.0);
    EXPECT_EQ(report.total.firstStartedAt, QDateTime(QDate(2026, 12, 14), QTime(22, 30), Qt::UTC));

    ASSERT_EQ(report.failures.size(), 3u);
    EXPECT_EQ(report.failures[0].status, QStringLiteral("Decompress file error"));
    EXPECT_EQ(report.failures[0].stage, QStringLiteral("N"));
    EXPECT_EQ(report.failures[0].outcome, QStringLiteral("failed"));
    EXPECT_EQ(report.failures[0].boards, 2);
    QStringList others{report.failures[1].outcome, report.failures[2].outcome};
    others.sort();
    EXPECT_EQ(others, (QStringList{QStringLiteral("cancelled"), QStringLiteral("timed-out")}));
    EXPECT_EQ(report.periodLength, PeriodLength::Hour);
    EXPECT_TRUE(report.groups.empty());
}

// Every grouping, against the plain count and, where a view groups alike,
// against the view's own figures.
TYPED_TEST_P(LineReport, EachGroupingAgreesWithThePlainCountAndTheViews)
{
    for (ReportGrouping by : {ReportGrouping::Station, ReportGrouping::Port, ReportGrouping::Shift,
                              ReportGrouping::Image, ReportGrouping::Day}) {
        SCOPED_TRACE(ReportGroupingName(by).toStdString());
        this->expectGroups(this->report(by));
    }
    for (const auto& [by, view] : {std::pair{ReportGrouping::Station, "yield_by_station"},
                                   std::pair{ReportGrouping::Port, "yield_by_port"}}) {
        const Report report = this->report(by);
        const std::vector<QVariantMap> rows =
            rowsOf(this->db(), QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                                   .arg(QLatin1String(view), report.keyColumns.join(QStringLiteral(", "))));
        ASSERT_EQ(rows.size(), report.groups.size()) << view;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ReportFigures& figures = report.groups[i].figures;
            for (qsizetype k = 0; k < report.keyColumns.size(); ++k)
                EXPECT_EQ(rows[i].value(report.keyColumns[k]).toString(), report.groups[i].key[k]);
            EXPECT_EQ(rows[i].value("boards").toLongLong(), figures.boards);
            EXPECT_EQ(rows[i].value("passed").toLongLong(), figures.passed);
            EXPECT_EQ(rows[i].value("failed").toLongLong(), figures.failed);
            EXPECT_NEAR(rows[i].value("first_pass_yield").toDouble(), *figures.firstPassYield(), 1e-9);
            EXPECT_NEAR(rows[i].value("mean_seconds").toDouble(), *figures.meanSeconds, 1e-9);
            EXPECT_NEAR(rows[i].value("boards_per_hour").toDouble(), *figures.boardsPerHour(), 1e-6);
        }
    }
    // The shift view counts per station; the report's shifts are the line's.
    const Report shifts = this->report(ReportGrouping::Shift);
    for (const ReportGroup& group : shifts.groups) {
        const std::vector<QVariantMap> rows =
            rowsOf(this->db(),
                   QStringLiteral("SELECT SUM(boards) AS boards, SUM(passed) AS passed FROM yield_by_shift "
                                  "WHERE CAST(shift_day AS TEXT) = '%1' AND shift = '%2'")
                       .arg(group.key[0], group.key[1]));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value("boards").toLongLong(), group.figures.boards)
            << group.key.join(' ').toStdString();
        EXPECT_EQ(rows[0].value("passed").toLongLong(), group.figures.passed);
    }
}

// The night shift crosses midnight: its boards after midnight count for
// the day it began, and the shifts come in the order they were worked.
TYPED_TEST_P(LineReport, ANightShiftAcrossMidnightCountsForTheDayItBegan)
{
    const Report report = this->report(ReportGrouping::Shift);
    QStringList order;
    for (const ReportGroup& group : report.groups)
        order << group.key.join(QLatin1Char(' ')) + QStringLiteral(": %1").arg(group.figures.boards);
    EXPECT_EQ(order, (QStringList{"2026-12-14 Night: 3", "2026-12-15 Early: 3", "2026-12-15 Late: 1",
                                  "2026-12-15 Night: 2", "2026-12-16 Early: 2"}));
    EXPECT_EQ(report.keyColumns, (QStringList{QStringLiteral("shift_day"), QStringLiteral("shift")}));
}

// --since and --until as dates, as the stations' clocks and as moments:
// since is in, until is out, a date as --until takes its whole day.
TYPED_TEST_P(LineReport, TheRangeKeepsTheBoardsBetweenItsBounds)
{
    const struct
    {
        const char* since;
        const char* until;
        std::vector<int> jobs; // indices into LineJobs
    } cases[] = {
        {"2026-12-15", "2026-12-15", {1, 2, 3, 4, 5, 6, 7}},
        {"2026-12-15T06:00", "2026-12-15T14:00", {3, 4, 5}},
        {"2026-12-15T05:00Z", "2026-12-15T13:00Z", {3, 4, 5}},
        {"2026-12-15 06:00:00", "2026-12-15T14:00+01:00", {3, 4, 5}},
        {"2026-12-15T22:00", "", {7, 8, 9, 10, 11}},
        {"", "2026-12-15T06:00+01:00", {0, 1, 2}},
        {"2026-12-17", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.since) + " to " + c.until);
        const Report report =
            this->report(ReportGrouping::Port, QLatin1String(c.since), QLatin1String(c.until));
        std::vector<const LineJob*> jobs;
        for (int i : c.jobs)
            jobs.push_back(&LineJobs[i]);
        expectFigures(report.total, expectedOf(jobs));
        qint64 grouped = 0;
        for (const ReportGroup& group : report.groups)
            grouped += group.figures.boards;
        EXPECT_EQ(grouped, report.total.boards);
    }
}

// CSV and JSON, parsed back, hold the report's figures under the views'
// names, for every grouping.
TYPED_TEST_P(LineReport, CsvAndJsonParseBackToTheFigures)
{
    for (ReportGrouping by : {ReportGrouping::None, ReportGrouping::Station, ReportGrouping::Port,
                              ReportGrouping::Shift, ReportGrouping::Image, ReportGrouping::Day}) {
        SCOPED_TRACE(ReportGroupingName(by).toStdString());
        const Report report = this->report(by);
        const std::vector<ReportGroup> whole{{{}, report.total}};
        const std::vector<ReportGroup>& groups = by == ReportGrouping::None ? whole : report.groups;

        const std::vector<QStringList> csv = parseCsv(ReportCsv(report));
        ASSERT_EQ(csv.size(), groups.size() + 1);
        EXPECT_EQ(csv[0], report.keyColumns + ReportFigureColumns());
        const QJsonObject json = QJsonDocument::fromJson(ReportJson(report)).object();
        const QJsonArray jsonGroups =
            by == ReportGrouping::None ? QJsonArray{json.value("total")} : json.value("groups").toArray();
        ASSERT_EQ(jsonGroups.size(), qsizetype(groups.size()));
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const ReportFigures& f = groups[i].figures;
            const QStringList& row = csv[i + 1];
            const QJsonObject object = jsonGroups[qsizetype(i)].toObject();
            const auto column = [&](const char* name) {
                return row.value(csv[0].indexOf(QLatin1String(name)));
            };
            for (qsizetype k = 0; k < report.keyColumns.size(); ++k) {
                EXPECT_EQ(row[k], groups[i].key[k].isNull() ? QString() : groups[i].key[k]);
                EXPECT_EQ(object.value(report.keyColumns[k]).toString(), groups[i].key[k]);
            }
            EXPECT_EQ(column("boards").toLongLong(), f.boards);
            EXPECT_EQ(column("passed").toLongLong(), f.passed);
            EXPECT_EQ(column("failed").toLongLong(), f.failed);
            EXPECT_NEAR(column("first_pass_yield").toDouble(), *f.firstPassYield(), 1e-6);
            EXPECT_NEAR(column("median_seconds").toDouble(), *f.medianSeconds, 1e-3);
            EXPECT_NEAR(column("p95_seconds").toDouble(), *f.p95Seconds, 1e-3);
            EXPECT_NEAR(column("boards_per_hour").toDouble(), *f.boardsPerHour(), 1e-3);
            EXPECT_EQ(QDateTime::fromString(column("first_started_at"), Qt::ISODateWithMs), f.firstStartedAt);
            EXPECT_EQ(object.value("boards").toInteger(), f.boards);
            EXPECT_EQ(object.value("passed").toInteger(), f.passed);
            EXPECT_EQ(object.value("failed").toInteger(), f.failed);
            EXPECT_NEAR(object.value("median_seconds").toDouble(), *f.medianSeconds, 1e-3);
            EXPECT_NEAR(object.value("p95_seconds").toDouble(), *f.p95Seconds, 1e-3);
            EXPECT_EQ(QDateTime::fromString(object.value("last_ended_at").toString(), Qt::ISODateWithMs),
                      f.lastEndedAt);
        }
        EXPECT_EQ(json.value("failures").toArray().size(), qsizetype(report.failures.size()));
        EXPECT_EQ(json.value("ports").toArray().size(), 3);
        EXPECT_EQ(json.value("shifts").toArray().size(), 3);
    }
}

// Texts that came from outside reach no output with a control character
// in them, and the page holds no markup of theirs.
TYPED_TEST_P(LineReport, OutsideTextIsEscapedInEveryFormat)
{
    JobRecord record = lineRecord(LineJobs[0]);
    record.unitId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.portName = QStringLiteral("COM\x1b[2J9");
    record.exitCode = 1;
    record.stage = 'N';
    record.status = QStringLiteral("<script>alert(\"x\")</script>,\r\n\x1b]0;title\x07 done");
    QString error;
    ASSERT_TRUE(insertRow(this->db(), lineRow(record, QStringLiteral("st\x1b[31mred")), &error))
        << error.toStdString();
    const Report report = this->report(ReportGrouping::Port);
    const auto controls = [](const QByteArray& bytes, const QByteArray& allowed) {
        return std::count_if(bytes.begin(), bytes.end(),
                             [&](char c) { return (uchar(c) < 0x20 || c == 0x7f) && !allowed.contains(c); });
    };
    const QByteArray table = ReportTable(report).toUtf8();
    const QByteArray csv = ReportCsv(report);
    const QByteArray json = ReportJson(report);
    const QByteArray html = ReportHtml(report);
    EXPECT_EQ(controls(table, "\n"), 0) << table.toStdString();
    EXPECT_EQ(controls(csv, "\r\n"), 0) << csv.toStdString();
    EXPECT_EQ(controls(json, "\n"), 0);
    EXPECT_EQ(controls(html, "\n"), 0);
    for (const QByteArray& output : {table, csv, html})
        EXPECT_TRUE(output.contains("st\\x1B[31mred")) << output.toStdString();
    EXPECT_TRUE(table.contains("\\x0D\\x0A\\x1B]0;title\\x07 done"));
    EXPECT_FALSE(html.contains("<script")) << "no markup of the status";
    EXPECT_TRUE(html.contains("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"));
    // CSV quotes the status for its comma and quotes, and reads back whole.
    bool found = false;
    for (const QStringList& row : parseCsv(csv))
        found = found || row.value(1) == QStringLiteral("COM\\x1B[2J9");
    EXPECT_TRUE(found) << csv.toStdString();
    // A text that a spreadsheet would take for a formula stays text.
    record.unitId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.portName = QStringLiteral("=HYPERLINK(\"http://example.invalid\")");
    ASSERT_TRUE(insertRow(this->db(), lineRow(record, QStringLiteral("@station")), &error))
        << error.toStdString();
    const QByteArray formulas = ReportCsv(this->report(ReportGrouping::Port));
    for (const QStringList& row : parseCsv(formulas))
        EXPECT_FALSE(row.value(0).startsWith(QLatin1Char('=')) || row.value(0).startsWith(QLatin1Char('@')))
            << row.join(',').toStdString();
    EXPECT_TRUE(formulas.contains("'=HYPERLINK")) << formulas.toStdString();
    const QJsonObject parsed = QJsonDocument::fromJson(json).object();
    QStringList statuses;
    for (const QJsonValue& failure : parsed.value("failures").toArray())
        statuses << failure.toObject().value("status").toString();
    EXPECT_TRUE(
        statuses.contains(QStringLiteral("<script>alert(\"x\")</script>,\\x0D\\x0A\\x1B]0;title\\x07 done")))
        << statuses.join('|').toStdString();
}

// The chart's periods: hours of the stations' clocks with their boards.
TYPED_TEST_P(LineReport, ThePeriodsAreTheHoursOfTheStationsClocks)
{
    const Report report =
        this->report(ReportGrouping::None, QStringLiteral("2026-12-15"), QStringLiteral("2026-12-15"));
    ASSERT_EQ(report.periodLength, PeriodLength::Hour);
    QStringList hours;
    for (const ReportPeriod& period : report.periods)
        hours << period.start.toString(QStringLiteral("HH:mm")) +
                     QStringLiteral(" %1/%2").arg(period.passed).arg(period.boards);
    EXPECT_EQ(hours, (QStringList{"02:00 1/1", "05:00 0/1", "06:00 1/1", "09:00 0/1", "13:00 1/1",
                                  "14:00 0/1", "22:00 1/1"}));
}

REGISTER_TYPED_TEST_SUITE_P(LineReport, TheWholeLineHasItsFiguresAndItsFailuresRanked,
                            EachGroupingAgreesWithThePlainCountAndTheViews,
                            ANightShiftAcrossMidnightCountsForTheDayItBegan,
                            TheRangeKeepsTheBoardsBetweenItsBounds, CsvAndJsonParseBackToTheFigures,
                            OutsideTextIsEscapedInEveryFormat, ThePeriodsAreTheHoursOfTheStationsClocks);
