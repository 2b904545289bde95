#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <optional>

// The time range of a report (quorvell-cli --since, --until) and of the
// window's shift counts, as a condition on the rows of the unit_results and
// unit_shifts views: from since (included) to until (left out).
//
// A bound without a zone is a reading of the stations' own clocks
// (local_started_at, by which the days, hours and shifts are counted too);
// one with "Z" or an offset from UTC is a moment, compared with the UTC
// start. Wall-clock readings are QDateTimes in UTC that stand for the clock
// (records/shifts.h).
struct ReportBound
{
    QDateTime time;
    bool wallClock = true;
};

struct ReportRange
{
    std::optional<ReportBound> since;
    std::optional<ReportBound> until;
};

// The bound that an option's text gives: a date (2026-12-15: its start, or
// for until the end of that day), a wall-clock time (2026-12-15T14:00,
// "2026-12-15 14:00:30") or a moment (2026-12-15T13:00Z,
// 2026-12-15T14:00+01:00). nullopt with *error, which names the accepted
// forms, for anything else.
std::optional<ReportBound> ParseReportBound(const QString& option, const QString& text, bool until,
                                            QString* error);

// The bound as the reports print it: "2026-12-15T14:00:00" for the
// stations' clocks, "2026-12-15T13:00:00Z" for a moment.
QString ReportBoundText(const ReportBound& bound);

// An SQL condition and the values its placeholders take, in order.
struct SqlCondition
{
    QString sql; // "1 = 1" where nothing is left out
    QVariantList values;
};

// The condition that keeps the range's rows. A wall-clock bound also bounds
// the UTC start by the widest offsets a clock can have, so that the time
// index narrows the rows on both databases.
SqlCondition RangeCondition(const ReportRange& range);
