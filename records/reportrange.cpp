/*
 * Turns the text of a report's range options into bounds, and a range of such bounds into an SQL
 * condition with placeholders. ParseReportBound() marks each bound as a wall-clock reading or a
 * moment in UTC; RangeCondition() uses that mark to choose the columns compared, and
 * ReportBoundText() to choose the suffix printed. Both kinds are held as UTC date-times, so only
 * the mark tells them apart.
 */
#include "records/reportrange.h"

#include "platform/fileerror.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The widest offsets of a clock from UTC (UTC-12:00 to UTC+14:00): a unit
// whose clock read t started between t - 14 h and t + 12 h in UTC.
constexpr qint64 MostAheadSeconds = 14 * 3600;
constexpr qint64 MostBehindSeconds = 12 * 3600;

// As the views write the stations' clock and the tables the UTC start, to
// the millisecond, so that texts compare as the times do on SQLite.
QString wallClockText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString utcText(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString formsText(const QString& option, const QString& text)
{
    // Both values go in through one arg() call, so a "%1" or "%2" within the given text stays as
    // typed.
    return QStringLiteral("%1 takes a date (2026-12-15), a time of the stations' clocks (2026-12-15T14:00, "
                          "\"2026-12-15 14:00:30\") or a moment with its offset from UTC "
                          "(2026-12-15T13:00Z, 2026-12-15T14:00+01:00), not \"%2\".")
        .arg(option, FileError::escapedControls(text));
}

} // namespace

std::optional<ReportBound> ParseReportBound(const QString& option, const QString& text, bool until,
                                            QString* error)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2}))?(Z|[+-]\\d{2}:\\d{2})?)?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        *error = formsText(option, text);
        return std::nullopt;
    }
    // The pattern checks only digits and separators: 2026-02-30 matches it and is turned away
    // here.
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    if (!date.isValid()) {
        *error = formsText(option, text);
        return std::nullopt;
    }
    // The range leaves its until out, so an until of 2026-12-15 becomes 2026-12-16T00:00.
    if (match.capturedLength(2) == 0) {
        // A whole day: until its end.
        return ReportBound{QDateTime(until ? date.addDays(1) : date, QTime(0, 0), Qt::UTC), true};
    }
    const QTime time(match.captured(2).toInt(), match.captured(3).toInt(),
                     match.capturedLength(4) > 0 ? match.captured(4).toInt() : 0);
    if (!time.isValid()) {
        *error = formsText(option, text);
        return std::nullopt;
    }
    const QString zone = match.captured(5);
    if (zone.isEmpty())
        return ReportBound{QDateTime(date, time, Qt::UTC), true};
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 14 || minutes > 59) {
            *error = formsText(option, text);
            return std::nullopt;
        }
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // The fields are read as if in UTC, then the offset is taken off: 14:00+01:00 gives 3600
    // seconds and so 13:00Z.
    return ReportBound{QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds), false};
}

QString ReportBoundText(const ReportBound& bound)
{
    const QString text = bound.time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return bound.wallClock ? text : text + QLatin1Char('Z');
}

SqlCondition RangeCondition(const ReportRange& range)
{
    SqlCondition condition;
    QStringList parts;
    if (range.since) {
        const ReportBound& since = *range.since;
        if (since.wallClock) {
            parts << QStringLiteral("local_started_at >= ?");
            condition.values << wallClockText(since.time);
        }
        parts << QStringLiteral("started_at >= ?");
        // A since of 2026-12-15 on the clocks asks for started_at from 2026-12-14T10:00:00.000Z,
        // 14 hours earlier; the condition on local_started_at makes the exact cut.
        condition.values << utcText(since.wallClock ? since.time.addSecs(-MostAheadSeconds) : since.time);
    }
    if (range.until) {
        const ReportBound& until = *range.until;
        if (until.wallClock) {
            parts << QStringLiteral("local_started_at < ?");
            condition.values << wallClockText(until.time);
        }
        parts << QStringLiteral("started_at < ?");
        // An until of 2026-12-16T00:00 on the clocks reaches to 12:00Z that day, when a clock at
        // UTC-12:00 shows midnight.
        condition.values << utcText(until.wallClock ? until.time.addSecs(MostBehindSeconds) : until.time);
    }
    // A condition that always holds lets a caller join it with AND without testing for an open
    // range.
    condition.sql = parts.isEmpty() ? QStringLiteral("1 = 1") : parts.join(QStringLiteral(" AND "));
    return condition;
}
