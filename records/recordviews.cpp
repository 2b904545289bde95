/*
 * Builds the CREATE VIEW statements behind the report figures, with the SQL that differs between
 * PostgreSQL and SQLite kept in one set of fragments. The views stack: unit_results works out each
 * job's local time and its 0 or 1 flags, unit_shifts adds the shift, and the yield views sum the
 * flags per group. A changed column in unit_results can therefore reach the others.
 */
#include "records/recordviews.h"

namespace {

struct Dialect
{
    QString localStart;  // the unit's start on the station's clock
    QString day;         // %1: a local time
    QString hour;        // %1: a local time
    QString timeOfDay;   // %1: a local time
    QString dayBefore;   // %1: a day
    QString spanSeconds; // the seconds from %1, a start, to %2, an end
};

Dialect dialectOf(SqlDialect dialect)
{
    if (dialect == SqlDialect::Postgres)
        return {
            // The start in UTC plus the unit's own offset: 22:30 with an offset of 120 minutes is
            // 00:30 the next day, and day, hour and shift follow from that.
            QStringLiteral("(u.started_at AT TIME ZONE 'UTC') + u.utc_offset_minutes * INTERVAL '1 minute'"),
            QStringLiteral("CAST(%1 AS DATE)"),
            QStringLiteral("date_trunc('hour', %1)"),
            QStringLiteral("CAST(%1 AS TIME)"),
            QStringLiteral("(%1 - 1)"),
            QStringLiteral("EXTRACT(EPOCH FROM %2 - %1)")};
    return {QStringLiteral("strftime('%Y-%m-%dT%H:%M:%f', u.started_at, u.utc_offset_minutes || ' minutes')"),
            QStringLiteral("date(%1)"),
            QStringLiteral("strftime('%Y-%m-%dT%H:00', %1)"),
            QStringLiteral("time(%1)"),
            QStringLiteral("date(%1, '-1 day')"),
            QStringLiteral("(julianday(%2) - julianday(%1)) * 86400.0")};
}

QString unitResults(const Dialect& d)
{
    // The inner SELECT is needed because day, hour and time_of_day are computed from
    // local_started_at, a name its own SELECT list cannot use. The flags keep board = passed +
    // failed: with a stage, exit code 0 gives 1, 1, 0, code 5 gives 1, 0, 1 and code 3 gives 0, 0,
    // 0.
    return QStringLiteral(
               "CREATE VIEW unit_results AS\n"
               "SELECT r.*, %1 AS day, %2 AS hour, %3 AS time_of_day FROM (\n"
               "  SELECT u.id, u.unit_id, u.station, u.host, u.port_name, u.started_at, u.ended_at,\n"
               "    u.duration_seconds, %4 AS local_started_at, u.mode, u.section_name, u.file_name,\n"
               "    u.image_sha256, u.program_version, u.config_crc32, u.verify, u.exit_code,\n"
               "    CASE u.exit_code WHEN 0 THEN 'completed' WHEN 3 THEN 'port-failed' WHEN 4 THEN "
               "'timed-out'\n"
               "      WHEN 5 THEN 'not-verified' WHEN 130 THEN 'cancelled' ELSE 'failed' END AS outcome,\n"
               "    u.stage, u.status,\n"
               "    CASE WHEN u.stage IS NOT NULL AND u.exit_code <> 3 THEN 1 ELSE 0 END AS board,\n"
               "    CASE WHEN u.stage IS NOT NULL AND u.exit_code = 0 THEN 1 ELSE 0 END AS passed,\n"
               "    CASE WHEN u.stage IS NOT NULL AND u.exit_code NOT IN (0, 3) THEN 1 ELSE 0 END AS failed\n"
               "  FROM units u) r")
        .arg(d.day.arg(QStringLiteral("r.local_started_at")),
             d.hour.arg(QStringLiteral("r.local_started_at")),
             d.timeOfDay.arg(QStringLiteral("r.local_started_at")), d.localStart);
}

QString unitShifts(const Dialect& d)
{
    // With shifts starting at 06:00, 14:00 and 22:00, a unit at 02:30 on the 15th finds no start
    // at or before it, so COALESCE takes the latest, 22:00, and shift_day becomes the 14th. With
    // no shifts at all the name is null and shift_day stays the unit's day.
    return QStringLiteral(
               "CREATE VIEW unit_shifts AS\n"
               "SELECT r.*,\n"
               "  COALESCE((SELECT s.name FROM shifts s WHERE s.starts_at <= r.time_of_day\n"
               "            ORDER BY s.starts_at DESC LIMIT 1),\n"
               "           (SELECT s.name FROM shifts s ORDER BY s.starts_at DESC LIMIT 1)) AS shift,\n"
               "  CASE WHEN EXISTS (SELECT 1 FROM shifts s WHERE s.starts_at <= r.time_of_day)\n"
               "    OR NOT EXISTS (SELECT 1 FROM shifts) THEN r.day ELSE %1 END AS shift_day\n"
               "FROM unit_results r")
        .arg(d.dayBefore.arg(QStringLiteral("r.day")));
}

// A view of the figures per group of boards, whose time runs from the
// first board's start to the last board's end.
QString yieldView(const Dialect& d, const QString& name, const QString& groups, const QString& from,
                  const QString& where = QString())
{
    // Without an ELSE other jobs give null, which MIN, MAX and AVG skip, so a job that is no board
    // cannot stretch the time.
    const QString first = QStringLiteral("MIN(CASE WHEN board = 1 THEN started_at END)");
    const QString last = QStringLiteral("MAX(CASE WHEN board = 1 THEN ended_at END)");
    // The factor 1.0 forces a fractional division: 9 passed of 10 give 0.9, not 0. NULLIF turns a
    // zero divisor into null, so a group of jobs without any board still gets its row, with a null
    // yield and rate.
    return QStringLiteral("CREATE VIEW %1 AS\n"
                          "SELECT %2,\n"
                          "  SUM(board) AS boards, SUM(passed) AS passed, SUM(failed) AS failed,\n"
                          "  1.0 * SUM(passed) / NULLIF(SUM(board), 0) AS first_pass_yield,\n"
                          "  AVG(CASE WHEN board = 1 THEN duration_seconds END) AS mean_seconds,\n"
                          "  %3 AS first_started_at, %4 AS last_ended_at,\n"
                          "  SUM(board) * 3600.0 / NULLIF(%5, 0) AS boards_per_hour\n"
                          "FROM %6%7\n"
                          "GROUP BY %2")
        .arg(name, groups, first, last, d.spanSeconds.arg(first, last), from,
             where.isEmpty() ? QString() : QStringLiteral("\nWHERE ") + where);
}

} // namespace

QStringList ReportViewStatements(SqlDialect dialect)
{
    const Dialect d = dialectOf(dialect);
    const QString results = QStringLiteral("unit_results");
    // To be run in this order: unit_results first, since the others read it, and unit_shifts
    // before yield_by_shift. A plain CREATE VIEW fails where the name is already taken, so old
    // views must be dropped beforehand.
    return {
        unitResults(d),
        unitShifts(d),
        yieldView(d, QStringLiteral("yield_by_station"), QStringLiteral("station"), results),
        yieldView(d, QStringLiteral("yield_by_port"), QStringLiteral("station, port_name"), results),
        yieldView(d, QStringLiteral("yield_by_day"), QStringLiteral("day, station"), results),
        yieldView(d, QStringLiteral("yield_by_hour"), QStringLiteral("hour, station"), results),
        yieldView(d, QStringLiteral("yield_by_shift"), QStringLiteral("shift_day, shift, station"),
                  QStringLiteral("unit_shifts")),
        yieldView(d, QStringLiteral("yield_by_image"), QStringLiteral("image_sha256"), results,
                  QStringLiteral("mode = 'download'")),
        QStringLiteral("CREATE VIEW failures_by_stage AS\n"
                       "SELECT station, stage, outcome, status, COUNT(*) AS boards,\n"
                       "  MIN(started_at) AS first_started_at, MAX(ended_at) AS last_ended_at\n"
                       "FROM unit_results WHERE failed = 1\n"
                       "GROUP BY station, stage, outcome, status"),
    };
}
