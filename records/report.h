#pragma once

#include "records/reportrange.h"
#include "records/shifts.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QSqlDatabase;

// The line's first-pass figures over a time range, as quorvell-cli --report
// prints them, read from the line's database through its views
// (records/recordviews.h): a board is a job whose board answered; it passed
// when its job completed, and failed otherwise. What the views do not give
// (the median and 95th percentile time per board, figures within a range)
// is counted here from the rows of the unit_results view, in one pass over
// the range's boards (report.cpp), so that the report and the views agree.

// What the groups of a report are, one --by.
enum class ReportGrouping { None, Station, Port, Shift, Image, Day };

// "station", "port", "shift", "image", "day"; nullopt for anything else.
std::optional<ReportGrouping> ParseReportGrouping(const QString& text);
QString ReportGroupingName(ReportGrouping grouping);
// The names that --by takes, for messages: "station, port, shift, image, day".
QString ReportGroupingChoices();

struct ReportRequest
{
    ReportRange range;
    ReportGrouping by = ReportGrouping::None;
};

// The figures of a set of boards.
struct ReportFigures
{
    qint64 boards = 0;
    qint64 passed = 0;
    qint64 failed = 0;
    // Seconds per board (the records' duration_seconds); nothing without
    // boards.
    std::optional<double> meanSeconds;
    std::optional<double> medianSeconds;
    std::optional<double> p95Seconds;
    QDateTime firstStartedAt; // UTC; null without boards
    QDateTime lastEndedAt;
    // The first and the last board's start on the stations' clocks.
    QDateTime firstStartedOnClock;
    QDateTime lastStartedOnClock;

    // passed / boards, as the views' first_pass_yield.
    std::optional<double> firstPassYield() const;
    // The boards over the time from the first one's start to the last one's
    // end, as the views' boards_per_hour.
    std::optional<double> boardsPerHour() const;
};

// One group: the values of the grouping's columns (a null QString for an
// SQL null, such as the image of an erase) and its figures.
struct ReportGroup
{
    QStringList key;
    ReportFigures figures;
};

// The failed boards of one stage, outcome and status.
struct ReportFailure
{
    QString stage;
    QString outcome;
    QString status;
    qint64 boards = 0;
};

// The boards of one hour or one day of the stations' clocks, for the chart
// of boards per hour.
struct ReportPeriod
{
    QDateTime start; // a wall-clock reading (records/shifts.h)
    qint64 boards = 0;
    qint64 passed = 0;
    qint64 failed = 0;
    // For an hour the boards begun in it; for a day its boards over the time
    // from its first board's start to its last one's end.
    double boardsPerHour = 0;
};

enum class PeriodLength { Hour, Day };

struct Report
{
    QString source; // the record target, as given (a URL carries no password)
    ReportRequest request;
    QDateTime madeAt; // UTC
    std::vector<Shift> shifts;
    ReportFigures total;
    // The grouping's columns, by the views' names ("station", "port_name"),
    // and one group per value, in order.
    QStringList keyColumns;
    std::vector<ReportGroup> groups;
    // The failed boards, most first.
    std::vector<ReportFailure> failures;
    // Hours where the boards span at most a week, else days.
    PeriodLength periodLength = PeriodLength::Hour;
    std::vector<ReportPeriod> periods;
    // Per station and port, for the chart of yield per port.
    std::vector<ReportGroup> ports;
    // Units of this station that wait in its outbox for the server, and so
    // are not in the figures yet.
    int recordsWaiting = 0;
};

// The report of a database whose schema is current and whose shifts table
// holds the shifts, which it reads; nullopt with *error when it cannot be
// read.
std::optional<Report> ReadReport(QSqlDatabase& db, const ReportRequest& request, QString* error);

// The longest span of boards whose chart has hours; beyond it, days.
inline constexpr qint64 HourlyPeriodsUpToSeconds = 7 * 24 * 3600;
