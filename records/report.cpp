#include "records/report.h"

#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

// The percentiles of the time per board.
constexpr int Median = 50;
constexpr int Percentile95 = 95;

struct GroupingSql
{
    QString source = QStringLiteral("unit_results");
    QStringList keys;  // the columns grouped by
    QStringList names; // the report's columns: the keys, then those of extra
    QString extra;     // further columns of a group, each after ", "
    QString order;     // empty: as the keys
};

GroupingSql groupingSql(ReportGrouping grouping)
{
    GroupingSql sql;
    switch (grouping) {
    case ReportGrouping::None: break;
    case ReportGrouping::Station: sql.keys = {QStringLiteral("station")}; break;
    case ReportGrouping::Port: sql.keys = {QStringLiteral("station"), QStringLiteral("port_name")}; break;
    case ReportGrouping::Shift:
        // Ordered by the shifts' starts afterwards.
        sql.source = QStringLiteral("unit_shifts");
        sql.keys = {QStringLiteral("shift_day"), QStringLiteral("shift")};
        break;
    case ReportGrouping::Image:
        // An image by its digest, with a name it came by; in the order of
        // its first board.
        sql.keys = {QStringLiteral("image_sha256")};
        sql.extra = QStringLiteral(", MIN(file_name)");
        sql.order = QStringLiteral("MIN(started_at)");
        sql.names = {QStringLiteral("image_sha256"), QStringLiteral("file_name")};
        break;
    case ReportGrouping::Day: sql.keys = {QStringLiteral("day")}; break;
    }
    if (sql.names.isEmpty())
        sql.names = sql.keys;
    if (sql.order.isEmpty())
        sql.order = sql.keys.join(QStringLiteral(", "));
    return sql;
}

// A column's value as the report's text: a day as 2026-12-15, an hour as
// 2026-12-15T09:00, a null as a null QString.
QString keyText(const QVariant& value)
{
    if (value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::QDate: return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: return value.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm"));
    default: return value.toString();
    }
}

// A moment from the database: TIMESTAMPTZ on PostgreSQL, ISO 8601 text in
// UTC on SQLite.
QDateTime instantOf(const QVariant& value)
{
    if (value.isNull())
        return QDateTime();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toUTC();
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toUTC();
}

// A reading of the stations' clocks from the views: a start, an hour or a
// day (TIMESTAMP and DATE on PostgreSQL, text on SQLite); null for a null.
QDateTime wallClockOf(const QVariant& value)
{
    if (value.isNull())
        return QDateTime();
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime time = value.toDateTime();
        return QDateTime(time.date(), time.time(), Qt::UTC);
    }
    case QMetaType::QDate: return QDateTime(value.toDate(), QTime(0, 0), Qt::UTC);
    default: break;
    }
    const QString text = value.toString();
    const QDate day = QDate::fromString(text.left(10), Qt::ISODate);
    const QTime time = text.size() > 11 ? QTime::fromString(text.mid(11), Qt::ISODateWithMs) : QTime(0, 0);
    return QDateTime(day, time.isValid() ? time : QTime(0, 0), Qt::UTC);
}

std::optional<double> optionalDouble(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

// The percentile between the order statistics around its rank, as
// PostgreSQL's percentile_cont: ranks holds the durations by their rank
// (0-based) among n.
std::optional<double> percentileOf(const QMap<qint64, double>& ranks, qint64 n, int percent)
{
    if (n <= 0)
        return std::nullopt;
    const qint64 scaled = (n - 1) * percent;
    const qint64 low = scaled / 100;
    const double fraction = double(scaled % 100) / 100.0;
    if (!ranks.contains(low))
        return std::nullopt;
    const double value = ranks.value(low);
    if (fraction == 0 || !ranks.contains(low + 1))
        return value;
    return value + fraction * (ranks.value(low + 1) - value);
}

class ReportReader
{
public:
    ReportReader(QSqlDatabase& db, const ReportRequest& request, QString* error)
        : m_db(db), m_range(RangeCondition(request.range)), m_error(error)
    {
    }

    bool figures(const GroupingSql& grouping, bool percentiles, std::vector<ReportGroup>* groups);
    bool failures(std::vector<ReportFailure>* failures);
    bool periods(PeriodLength length, std::vector<ReportPeriod>* periods);

private:
    bool exec(QSqlQuery& query, const QString& sql);
    bool addPercentiles(const GroupingSql& grouping, std::vector<ReportGroup>* groups);
    QString boardsOf(const QString& source) const
    {
        return QStringLiteral("FROM %1 WHERE board = 1 AND %2").arg(source, m_range.sql);
    }

    QSqlDatabase& m_db;
    SqlCondition m_range;
    QString* m_error;
};

bool ReportReader::exec(QSqlQuery& query, const QString& sql)
{
    query.setForwardOnly(true);
    if (query.prepare(sql)) {
        for (const QVariant& value : m_range.values)
            query.addBindValue(value);
        if (query.exec())
            return true;
    }
    *m_error = QStringLiteral("The report cannot be read: %1").arg(query.lastError().text());
    return false;
}

bool ReportReader::figures(const GroupingSql& grouping, bool percentiles, std::vector<ReportGroup>* groups)
{
    const QString keys = grouping.keys.join(QStringLiteral(", "));
    const QString sql =
        QStringLiteral("SELECT %1COUNT(*), SUM(passed), SUM(failed), AVG(duration_seconds), MIN(started_at), "
                       "MAX(ended_at), MIN(local_started_at), MAX(local_started_at)%2 %3%4")
            .arg(keys.isEmpty() ? QString() : keys + QStringLiteral(", "), grouping.extra,
                 boardsOf(grouping.source),
                 keys.isEmpty() ? QString()
                                : QStringLiteral(" GROUP BY %1 ORDER BY %2").arg(keys, grouping.order));
    QSqlQuery query(m_db);
    if (!exec(query, sql))
        return false;
    const int k = int(grouping.keys.size());
    while (query.next()) {
        ReportGroup group;
        for (int i = 0; i < k; ++i)
            group.key << keyText(query.value(i));
        // The extra columns follow the figures.
        for (int i = k; i < int(grouping.names.size()); ++i)
            group.key << keyText(query.value(i + 8));
        ReportFigures& figures = group.figures;
        figures.boards = query.value(k).toLongLong();
        figures.passed = query.value(k + 1).toLongLong();
        figures.failed = query.value(k + 2).toLongLong();
        figures.meanSeconds = optionalDouble(query.value(k + 3));
        figures.firstStartedAt = instantOf(query.value(k + 4));
        figures.lastEndedAt = instantOf(query.value(k + 5));
        figures.firstStartedOnClock = wallClockOf(query.value(k + 6));
        figures.lastStartedOnClock = wallClockOf(query.value(k + 7));
        groups->push_back(group);
    }
    return !percentiles || addPercentiles(grouping, groups);
}

// The median and the 95th percentile of each group, from the boards ranked
// by their time: only the ranks around each percentile leave the database.
bool ReportReader::addPercentiles(const GroupingSql& grouping, std::vector<ReportGroup>* groups)
{
    const QString keys = grouping.keys.join(QStringLiteral(", "));
    const QString partition = keys.isEmpty() ? QString() : QStringLiteral("PARTITION BY %1 ").arg(keys);
    const QString rankAt = QStringLiteral("rn = (n - 1) * %1 / 100 OR rn = (n - 1) * %1 / 100 + 1");
    const QString sql =
        QStringLiteral("SELECT %1duration_seconds, rn, n FROM (SELECT %1duration_seconds, "
                       "ROW_NUMBER() OVER (%2ORDER BY duration_seconds) - 1 AS rn, COUNT(*) OVER (%3) AS n "
                       "%4) ranked WHERE %5 OR %6")
            .arg(keys.isEmpty() ? QString() : keys + QStringLiteral(", "), partition, partition.trimmed(),
                 boardsOf(grouping.source), rankAt.arg(Median), rankAt.arg(Percentile95));
    QSqlQuery query(m_db);
    if (!exec(query, sql))
        return false;
    const int k = int(grouping.keys.size());
    QMap<QStringList, QMap<qint64, double>> ranks;
    QMap<QStringList, qint64> counts;
    while (query.next()) {
        QStringList key;
        for (int i = 0; i < k; ++i)
            key << keyText(query.value(i));
        ranks[key].insert(query.value(k + 1).toLongLong(), query.value(k).toDouble());
        counts[key] = query.value(k + 2).toLongLong();
    }
    for (ReportGroup& group : *groups) {
        const QStringList key = group.key.mid(0, k);
        group.figures.medianSeconds = percentileOf(ranks.value(key), counts.value(key), Median);
        group.figures.p95Seconds = percentileOf(ranks.value(key), counts.value(key), Percentile95);
    }
    return true;
}

bool ReportReader::failures(std::vector<ReportFailure>* failures)
{
    QSqlQuery query(m_db);
    const QString sql =
        QStringLiteral("SELECT stage, outcome, status, COUNT(*) FROM unit_results WHERE failed = 1 "
                       "AND %1 GROUP BY stage, outcome, status "
                       "ORDER BY COUNT(*) DESC, stage, outcome, status")
            .arg(m_range.sql);
    if (!exec(query, sql))
        return false;
    while (query.next())
        failures->push_back({keyText(query.value(0)), query.value(1).toString(), query.value(2).toString(),
                             query.value(3).toLongLong()});
    return true;
}

bool ReportReader::periods(PeriodLength length, std::vector<ReportPeriod>* periods)
{
    const QString column = length == PeriodLength::Hour ? QStringLiteral("hour") : QStringLiteral("day");
    QSqlQuery query(m_db);
    const QString sql = QStringLiteral("SELECT %1, COUNT(*), SUM(passed), SUM(failed), MIN(started_at), "
                                       "MAX(ended_at) %2 GROUP BY %1 ORDER BY %1")
                            .arg(column, boardsOf(QStringLiteral("unit_results")));
    if (!exec(query, sql))
        return false;
    while (query.next()) {
        ReportPeriod period;
        period.start = wallClockOf(query.value(0));
        period.boards = query.value(1).toLongLong();
        period.passed = query.value(2).toLongLong();
        period.failed = query.value(3).toLongLong();
        if (length == PeriodLength::Hour) {
            period.boardsPerHour = double(period.boards);
        } else {
            ReportFigures day;
            day.boards = period.boards;
            day.firstStartedAt = instantOf(query.value(4));
            day.lastEndedAt = instantOf(query.value(5));
            period.boardsPerHour = day.boardsPerHour().value_or(0);
        }
        periods->push_back(period);
    }
    return true;
}

// Shifts in the order of their day, then of their start.
void sortByShift(std::vector<ReportGroup>* groups, const std::vector<Shift>& shifts)
{
    const auto position = [&shifts](const QString& name) {
        const auto found = std::find_if(shifts.begin(), shifts.end(),
                                        [&name](const Shift& shift) { return shift.name == name; });
        return std::distance(shifts.begin(), found);
    };
    std::stable_sort(groups->begin(), groups->end(), [&](const ReportGroup& a, const ReportGroup& b) {
        if (a.key.value(0) != b.key.value(0))
            return a.key.value(0) < b.key.value(0);
        return position(a.key.value(1)) < position(b.key.value(1));
    });
}

} // namespace

std::optional<ReportGrouping> ParseReportGrouping(const QString& text)
{
    for (ReportGrouping grouping : {ReportGrouping::Station, ReportGrouping::Port, ReportGrouping::Shift,
                                    ReportGrouping::Image, ReportGrouping::Day}) {
        if (text.compare(ReportGroupingName(grouping), Qt::CaseInsensitive) == 0)
            return grouping;
    }
    return std::nullopt;
}

QString ReportGroupingName(ReportGrouping grouping)
{
    switch (grouping) {
    case ReportGrouping::None: return QString();
    case ReportGrouping::Station: return QStringLiteral("station");
    case ReportGrouping::Port: return QStringLiteral("port");
    case ReportGrouping::Shift: return QStringLiteral("shift");
    case ReportGrouping::Image: return QStringLiteral("image");
    case ReportGrouping::Day: return QStringLiteral("day");
    }
    return QString();
}

QString ReportGroupingChoices()
{
    return QStringLiteral("station, port, shift, image or day");
}

std::optional<double> ReportFigures::firstPassYield() const
{
    return boards > 0 ? std::optional<double>(double(passed) / double(boards)) : std::nullopt;
}

std::optional<double> ReportFigures::boardsPerHour() const
{
    if (boards <= 0 || !firstStartedAt.isValid() || !lastEndedAt.isValid())
        return std::nullopt;
    const double seconds = double(firstStartedAt.msecsTo(lastEndedAt)) / 1000.0;
    return seconds > 0 ? std::optional<double>(double(boards) * 3600.0 / seconds) : std::nullopt;
}

std::optional<Report> ReadReport(QSqlDatabase& db, const ReportRequest& request, QString* error)
{
    Report report;
    report.request = request;
    report.madeAt = QDateTime::currentDateTimeUtc();
    const std::optional<std::vector<Shift>> shifts = ReadShifts(db, error);
    if (!shifts)
        return std::nullopt;
    report.shifts = *shifts;
    ReportReader reader(db, request, error);

    std::vector<ReportGroup> total;
    if (!reader.figures(groupingSql(ReportGrouping::None), true, &total) || total.empty())
        return std::nullopt;
    report.total = total.front().figures;

    const GroupingSql grouping = groupingSql(request.by);
    report.keyColumns = grouping.names;
    if (request.by != ReportGrouping::None && !reader.figures(grouping, true, &report.groups))
        return std::nullopt;
    if (request.by == ReportGrouping::Shift)
        sortByShift(&report.groups, report.shifts);

    if (request.by == ReportGrouping::Port)
        report.ports = report.groups;
    else if (!reader.figures(groupingSql(ReportGrouping::Port), false, &report.ports))
        return std::nullopt;

    const ReportFigures& all = report.total;
    const bool hourly = !all.firstStartedAt.isValid() ||
                        all.firstStartedAt.secsTo(all.lastEndedAt) <= HourlyPeriodsUpToSeconds;
    report.periodLength = hourly ? PeriodLength::Hour : PeriodLength::Day;
    if (!reader.periods(report.periodLength, &report.periods) || !reader.failures(&report.failures))
        return std::nullopt;
    return report;
}
