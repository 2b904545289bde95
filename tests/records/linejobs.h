#pragma once

// A day and a half of one line in the line's database, for the reports:
// two stations whose clocks run an hour ahead of UTC, their boards with
// known outcomes, times, ports and images across three shifts (the night
// shift crosses midnight), a port that did not open (no board) and an
// erase (no image). Each job is written as the record store writes it
// (MakeUnitRow, InsertUnitStatement), with its clock's offset as given.
// What the report must say of any set of them is counted here in plain
// C++, apart from the queries under test.

#include "records/recordschema.h"
#include "records/report.h"
#include "tests/records/recordsamples.h"

#include <QSqlError>

#include <algorithm>
#include <map>

struct LineJob
{
    const char* station;
    int port;
    const char* wallStart; // the station's clock
    int seconds;
    int exitCode;
    char stage; // 0: the board never answered
    const char* status;
    char image; // 'a', 'b': a download of that image; 0: an erase
    // The shift it belongs to by the shifts below, worked out by hand.
    const char* shiftDay;
    const char* shift;
};

inline constexpr char LineShifts[] = "06:00 Early, 14:00 Late, 22:00 Night";
inline constexpr int LineOffsetMinutes = 60;

// clang-format off
inline constexpr LineJob LineJobs[] = {
    {"station-a", 1, "2026-12-14T23:30:00",  10,   0, 'O', "Mission completed",     'a', "2026-12-14", "Night"},
    {"station-a", 1, "2026-12-15T02:00:00",  20,   0, 'O', "Mission completed",     'a', "2026-12-14", "Night"},
    {"station-a", 2, "2026-12-15T05:59:59",  30,   1, 'N', "Decompress file error", 'a', "2026-12-14", "Night"},
    {"station-a", 1, "2026-12-15T06:00:00",  40,   0, 'O', "Mission completed",     'a', "2026-12-15", "Early"},
    {"station-a", 2, "2026-12-15T09:30:00",  50,   4, 'M', "Time-out in stage M",   'a', "2026-12-15", "Early"},
    {"station-b", 1, "2026-12-15T13:00:00",  60,   0, 'O', "Mission completed",     'b', "2026-12-15", "Early"},
    {"station-b", 1, "2026-12-15T14:30:00",  70,   1, 'N', "Decompress file error", 'b', "2026-12-15", "Late"},
    {"station-b", 1, "2026-12-15T22:15:00",  80,   0, 'O', "Mission completed",     'b', "2026-12-15", "Night"},
    {"station-a", 1, "2026-12-16T01:00:00",  90,   0, 'O', "Mission completed",     'a', "2026-12-15", "Night"},
    {"station-a", 2, "2026-12-16T07:00:00", 100,   3,  0,  "Can't open port!",      'a', "2026-12-16", "Early"},
    {"station-a", 1, "2026-12-16T08:00:00", 110, 130, 'K', "Cancelled",             'a', "2026-12-16", "Early"},
    {"station-b", 1, "2026-12-16T10:00:00",   5,   0, 'E', "Mission completed",      0,  "2026-12-16", "Early"},
};
// clang-format on

inline QDateTime wallClockOf(const char* text)
{
    const QDateTime time = QDateTime::fromString(QLatin1String(text), Qt::ISODate);
    return QDateTime(time.date(), time.time(), Qt::UTC);
}

inline QString imageDigest(char image)
{
    return QString(64, QLatin1Char(image));
}

inline JobRecord lineRecord(const LineJob& job)
{
    JobRecord record = finishedJob(job.port, job.exitCode);
    record.start = wallClockOf(job.wallStart).addSecs(-LineOffsetMinutes * 60);
    record.end = record.start.addSecs(job.seconds);
    record.stage = job.stage;
    record.status = QLatin1String(job.status);
    if (job.image) {
        record.fileName = QStringLiteral("line-%1.bin").arg(QLatin1Char(job.image));
        record.fileSha256 = imageDigest(job.image);
    } else {
        record.mode = QStringLiteral("erase");
        record.fileName.clear();
        record.fileSha256.clear();
        record.fileSize.reset();
    }
    return record;
}

// The row as the record store makes it, on a clock LineOffsetMinutes ahead.
inline UnitRow lineRow(const JobRecord& record, const QString& station)
{
    UnitRow row = MakeUnitRow(record, testStation(station));
    const std::span<const UnitColumn> columns = UnitColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (QLatin1String(columns[i].name) == QLatin1String("utc_offset_minutes"))
            row.values[i] = qlonglong(LineOffsetMinutes);
    }
    return row;
}

inline bool insertRow(QSqlDatabase& db, const UnitRow& row, QString* error)
{
    QSqlQuery insert(db);
    insert.prepare(InsertUnitStatement());
    for (const QVariant& value : row.values)
        insert.addBindValue(value);
    if (insert.exec())
        return true;
    *error = insert.lastError().text();
    return false;
}

inline bool insertLine(QSqlDatabase& db, QString* error)
{
    for (const LineJob& job : LineJobs) {
        if (!insertRow(db, lineRow(lineRecord(job), QLatin1String(job.station)), error))
            return false;
    }
    return true;
}

inline bool isBoard(const LineJob& job)
{
    return job.stage != 0 && job.exitCode != 3;
}

// What a report must say of a set of jobs, counted plainly.
struct ExpectedFigures
{
    qint64 boards = 0;
    qint64 passed = 0;
    qint64 failed = 0;
    std::optional<double> medianSeconds;
    std::optional<double> p95Seconds;
    std::optional<double> boardsPerHour;
};

inline std::optional<double> plainPercentile(std::vector<double> values, double percent)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const double position = double(values.size() - 1) * percent / 100.0;
    const std::size_t low = std::size_t(position);
    const double fraction = position - double(low);
    return low + 1 < values.size() ? values[low] + fraction * (values[low + 1] - values[low]) : values[low];
}

inline ExpectedFigures expectedOf(const std::vector<const LineJob*>& jobs)
{
    ExpectedFigures expected;
    std::vector<double> seconds;
    QDateTime first;
    QDateTime last;
    for (const LineJob* job : jobs) {
        if (!isBoard(*job))
            continue;
        ++expected.boards;
        (job->exitCode == 0 ? expected.passed : expected.failed) += 1;
        seconds.push_back(job->seconds);
        const QDateTime start = wallClockOf(job->wallStart);
        const QDateTime end = start.addSecs(job->seconds);
        first = first.isValid() ? std::min(first, start) : start;
        last = last.isValid() ? std::max(last, end) : end;
    }
    expected.medianSeconds = plainPercentile(seconds, 50);
    expected.p95Seconds = plainPercentile(seconds, 95);
    if (expected.boards > 0)
        expected.boardsPerHour = double(expected.boards) * 3600.0 / double(first.secsTo(last));
    return expected;
}

inline void expectFigures(const ReportFigures& figures, const ExpectedFigures& expected)
{
    EXPECT_EQ(figures.boards, expected.boards);
    EXPECT_EQ(figures.passed, expected.passed);
    EXPECT_EQ(figures.failed, expected.failed);
    ASSERT_EQ(figures.medianSeconds.has_value(), expected.medianSeconds.has_value());
    if (expected.medianSeconds) {
        EXPECT_NEAR(*figures.medianSeconds, *expected.medianSeconds, 1e-9);
        EXPECT_NEAR(*figures.p95Seconds, *expected.p95Seconds, 1e-9);
        EXPECT_NEAR(*figures.boardsPerHour(), *expected.boardsPerHour, 1e-6);
        EXPECT_NEAR(*figures.firstPassYield(), double(expected.passed) / double(expected.boards), 1e-12);
    }
}

// The line's jobs, grouped as --by groups them, in the report's order.
inline std::map<QStringList, std::vector<const LineJob*>> plainGroups(ReportGrouping by)
{
    std::map<QStringList, std::vector<const LineJob*>> groups;
    for (const LineJob& job : LineJobs) {
        if (!isBoard(job))
            continue;
        QStringList key;
        const QString port = QStringLiteral("COM%1").arg(job.port);
        switch (by) {
        case ReportGrouping::None: break;
        case ReportGrouping::Station: key = {QLatin1String(job.station)}; break;
        case ReportGrouping::Port: key = {QLatin1String(job.station), port}; break;
        case ReportGrouping::Shift: key = {QLatin1String(job.shiftDay), QLatin1String(job.shift)}; break;
        case ReportGrouping::Image:
            key = job.image ? QStringList{imageDigest(job.image),
                                          QStringLiteral("line-%1.bin").arg(QLatin1Char(job.image))}
                            : QStringList{QString(), QString()};
            break;
        case ReportGrouping::Day: key = {QString::fromLatin1(job.wallStart).left(10)}; break;
        }
        groups[key].push_back(&job);
    }
    return groups;
}
