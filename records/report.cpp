#include "records/report.h"

#include "records/boardtally.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

// The figures come from one pass over the range's boards in the
// unit_results view, whose columns say what a board is, whether it passed,
// and its day, hour and time of day on its station's clock: each board is
// tallied for the whole range, its group, its port and its hour or day
// here, so that one scan serves every grouping (an SQL GROUP BY per figure
// would sort the boards again for each). The failures and the range's
// first and last board are read by queries of their own.

namespace {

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

// A reading of the stations' clocks from the view: a start, an hour or a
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

// The view's time of day: a TIME on PostgreSQL, "HH:MM:SS" on SQLite.
QTime timeOfDayOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QTime)
        return value.toTime();
    const QString text = value.toString();
    return QTime(text.mid(0, 2).toInt(), text.mid(3, 2).toInt(), text.mid(6, 2).toInt());
}

QStringList keyColumnsOf(ReportGrouping grouping)
{
    switch (grouping) {
    case ReportGrouping::None: return {};
    case ReportGrouping::Station: return {QStringLiteral("station")};
    case ReportGrouping::Port: return {QStringLiteral("station"), QStringLiteral("port_name")};
    case ReportGrouping::Shift: return {QStringLiteral("shift_day"), QStringLiteral("shift")};
    case ReportGrouping::Image: return {QStringLiteral("image_sha256"), QStringLiteral("file_name")};
    case ReportGrouping::Day: return {QStringLiteral("day")};
    }
    return {};
}

// keyText of a column whose value mostly stays from one board to the next
// (an hour, a day, a station): converted once per change.
class RepeatedKey
{
public:
    const QString& of(const QVariant& value)
    {
        if (!m_seen || value != m_value) {
            m_seen = true;
            m_value = value;
            m_text = keyText(value);
        }
        return m_text;
    }

private:
    bool m_seen = false;
    QVariant m_value;
    QString m_text;
};

// The tallies of groups by their key, in the order they were first seen
// (a null key, such as an erase's image, is one with an empty text).
class GroupTallies
{
public:
    explicit GroupTallies(bool keepSeconds) : m_keepSeconds(keepSeconds) {}

    struct Group
    {
        QStringList key;
        BoardTally tally;
        QString leastName; // an image's: the first of its file names in order
    };

    Group& at(const QStringList& key)
    {
        const auto found = m_index.constFind(key);
        if (found != m_index.constEnd())
            return m_groups[*found];
        m_index.insert(key, m_groups.size());
        m_groups.push_back({key, BoardTally(m_keepSeconds), QString()});
        return m_groups.back();
    }

    std::vector<Group>& all() { return m_groups; }

private:
    bool m_keepSeconds;
    QHash<QStringList, std::size_t> m_index;
    std::vector<Group> m_groups;
};

std::vector<ReportGroup> reportGroups(std::vector<GroupTallies::Group>& groups)
{
    std::vector<ReportGroup> out;
    for (GroupTallies::Group& group : groups)
        out.push_back({group.key, group.tally.figures()});
    return out;
}

// The groups in the report's order: shifts by their day and start, images
// by their first board, the others by their key.
void sortGroups(std::vector<GroupTallies::Group>& groups, const Report& report)
{
    const auto position = [&report](const QString& name) {
        const auto found = std::find_if(report.shifts.begin(), report.shifts.end(),
                                        [&name](const Shift& shift) { return shift.name == name; });
        return std::distance(report.shifts.begin(), found);
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
        switch (report.request.by) {
        case ReportGrouping::Shift:
            if (a.key.value(0) != b.key.value(0))
                return a.key.value(0) < b.key.value(0);
            return position(a.key.value(1)) < position(b.key.value(1));
        case ReportGrouping::Image: return EarlierTime(a.tally.firstStart(), b.tally.firstStart());
        default: return a.key < b.key;
        }
    });
}

ReportPeriod periodOf(const QDateTime& start, const BoardTally& tally, PeriodLength length)
{
    const ReportFigures figures = tally.figures();
    ReportPeriod period{start, figures.boards, figures.passed, figures.failed, 0};
    period.boardsPerHour =
        length == PeriodLength::Hour ? double(figures.boards) : figures.boardsPerHour().value_or(0);
    return period;
}

// The range's first and last board by their start.
struct RangeEnds
{
    QDateTime firstStart; // UTC
    QDateTime lastStart;
    QDateTime firstOnClock; // the stations' clocks
    QDateTime lastOnClock;
};

class ReportReader
{
public:
    ReportReader(QSqlDatabase& db, const ReportRequest& request, QString* error)
        : m_db(db), m_request(request), m_range(RangeCondition(request.range)), m_error(error)
    {
    }

    bool firstAndLast(RangeEnds* ends);
    bool tally(Report* report);
    bool failures(std::vector<ReportFailure>* failures);

private:
    bool exec(QSqlQuery& query, const QString& sql);
    QString boardsOf() const
    {
        return QStringLiteral("FROM unit_results WHERE board = 1 AND %1").arg(m_range.sql);
    }
    QStringList groupKey(const QSqlQuery& query, const std::vector<int>& columns, const Report& report);

    QSqlDatabase& m_db;
    const ReportRequest& m_request;
    SqlCondition m_range;
    QString* m_error;
    // The day before the last shift day asked for, as a shift that began
    // the day before needs it (boards come in the order of time).
    QString m_dayAsked;
    QString m_dayBefore;
    std::vector<RepeatedKey> m_keyTexts; // one per column of the group's key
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

// The range's first and last board by their start, through the index on
// the start: on the stations' clocks for a person, and in UTC for the span.
bool ReportReader::firstAndLast(RangeEnds* ends)
{
    for (const bool first : {true, false}) {
        QSqlQuery query(m_db);
        if (!exec(query,
                  QStringLiteral("SELECT started_at, local_started_at %1 ORDER BY started_at %2 LIMIT 1")
                      .arg(boardsOf(), first ? QStringLiteral("ASC") : QStringLiteral("DESC"))))
            return false;
        if (!query.next())
            return true;
        (first ? ends->firstStart : ends->lastStart) = InstantOf(query.value(0));
        (first ? ends->firstOnClock : ends->lastOnClock) = wallClockOf(query.value(1));
    }
    return true;
}

QStringList ReportReader::groupKey(const QSqlQuery& query, const std::vector<int>& columns,
                                   const Report& report)
{
    m_keyTexts.resize(columns.size());
    if (m_request.by != ReportGrouping::Shift) {
        QStringList key;
        for (std::size_t i = 0; i < columns.size(); ++i)
            key << m_keyTexts[i].of(query.value(columns[i]));
        return key;
    }
    // The view's rule for the shift of a time of day (records/shifts.h).
    const QString day = m_keyTexts[0].of(query.value(columns[0]));
    if (report.shifts.empty())
        return {day, QString()};
    bool dayBefore = false;
    const std::size_t index = ShiftIndexAt(report.shifts, timeOfDayOf(query.value(columns[1])), &dayBefore);
    if (dayBefore && day != m_dayAsked) {
        m_dayAsked = day;
        m_dayBefore = QDate::fromString(day, Qt::ISODate).addDays(-1).toString(Qt::ISODate);
    }
    return {dayBefore ? m_dayBefore : day, report.shifts[index].name};
}

// The columns of the pass over the boards: the figures' first, then those
// that the period and the grouping need, each once.
struct PassColumns
{
    static constexpr int Passed = 0;
    static constexpr int Seconds = 1;
    static constexpr int Start = 2;
    static constexpr int End = 3;
    static constexpr int Station = 4;
    static constexpr int Port = 5;

    PassColumns(PeriodLength length, ReportGrouping by)
    {
        period = add(length == PeriodLength::Hour ? QStringLiteral("hour") : QStringLiteral("day"));
        switch (by) {
        case ReportGrouping::None: break;
        case ReportGrouping::Station: keys = {Station}; break;
        case ReportGrouping::Port: keys = {Station, Port}; break;
        case ReportGrouping::Shift:
            keys = {add(QStringLiteral("day")), add(QStringLiteral("time_of_day"))};
            break;
        case ReportGrouping::Image: keys = {add(QStringLiteral("image_sha256"))}; break;
        case ReportGrouping::Day: keys = {add(QStringLiteral("day"))}; break;
        }
        if (by == ReportGrouping::Image)
            fileName = add(QStringLiteral("file_name"));
    }

    int add(const QString& name)
    {
        if (!names.contains(name))
            names << name;
        return int(names.indexOf(name));
    }

    // Times, days and hours come as text (in UTC on the server,
    // records/linedatabase.h): turned into dates for a million boards, they
    // would cost more than the rest of the report.
    QString select() const
    {
        QStringList selected{names[Passed], names[Seconds]};
        for (qsizetype i = Start; i < names.size(); ++i)
            selected << QStringLiteral("CAST(%1 AS TEXT)").arg(names[i]);
        return selected.join(QStringLiteral(", "));
    }

    QStringList names{QStringLiteral("passed"),     QStringLiteral("duration_seconds"),
                      QStringLiteral("started_at"), QStringLiteral("ended_at"),
                      QStringLiteral("station"),    QStringLiteral("port_name")};
    int period = -1;
    std::vector<int> keys; // the group's key
    int fileName = -1;     // an image's name
};

// What the pass tallies.
struct PassTallies
{
    BoardTally total{true};
    GroupTallies groups{true};
    GroupTallies ports{false};
    GroupTallies periods{false};
    QHash<QString, QDateTime> periodStarts;
    RepeatedKey periodText;
};

// The tallies into the report, in its orders.
void collect(PassTallies& tallies, bool withFileNames, Report* report)
{
    report->total = tallies.total.figures();
    for (GroupTallies::Group& group : tallies.groups.all()) {
        if (withFileNames)
            group.key << group.leastName;
    }
    sortGroups(tallies.groups.all(), *report);
    report->groups = reportGroups(tallies.groups.all());
    const auto byKey = [](const auto& a, const auto& b) { return a.key < b.key; };
    std::sort(tallies.ports.all().begin(), tallies.ports.all().end(), byKey);
    report->ports = reportGroups(tallies.ports.all());
    std::sort(tallies.periods.all().begin(), tallies.periods.all().end(), byKey);
    for (GroupTallies::Group& period : tallies.periods.all())
        report->periods.push_back(
            periodOf(tallies.periodStarts.value(period.key.front()), period.tally, report->periodLength));
}

// The one pass over the boards: the whole range, the groups, the ports, the
// hours or days.
bool ReportReader::tally(Report* report)
{
    const PassColumns columns(report->periodLength, m_request.by);
    QSqlQuery query(m_db);
    if (!exec(query, QStringLiteral("SELECT %1 %2").arg(columns.select(), boardsOf())))
        return false;
    PassTallies tallies;
    while (query.next()) {
        const bool passed = query.value(PassColumns::Passed).toInt() == 1;
        const double seconds = query.value(PassColumns::Seconds).toDouble();
        const QVariant start = query.value(PassColumns::Start);
        const QVariant end = query.value(PassColumns::End);
        tallies.total.add(passed, seconds, start, end);
        tallies.ports
            .at({query.value(PassColumns::Station).toString(), query.value(PassColumns::Port).toString()})
            .tally.add(passed, seconds, start, end);
        const QString& periodKey = tallies.periodText.of(query.value(columns.period));
        GroupTallies::Group& period = tallies.periods.at({periodKey});
        if (period.tally.boards() == 0)
            tallies.periodStarts.insert(periodKey, wallClockOf(query.value(columns.period)));
        period.tally.add(passed, seconds, start, end);
        if (m_request.by == ReportGrouping::None)
            continue;
        GroupTallies::Group& group = tallies.groups.at(groupKey(query, columns.keys, *report));
        group.tally.add(passed, seconds, start, end);
        if (columns.fileName >= 0) {
            const QString name = query.value(columns.fileName).toString();
            if (group.leastName.isNull() || name < group.leastName)
                group.leastName = name;
        }
    }
    if (query.lastError().isValid()) {
        *m_error = QStringLiteral("The report cannot be read: %1").arg(query.lastError().text());
        return false;
    }
    collect(tallies, columns.fileName >= 0, report);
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
    report.keyColumns = keyColumnsOf(request.by);
    const std::optional<std::vector<Shift>> shifts = ReadShifts(db, error);
    if (!shifts)
        return std::nullopt;
    report.shifts = *shifts;
    ReportReader reader(db, request, error);
    RangeEnds ends;
    if (!reader.firstAndLast(&ends))
        return std::nullopt;
    const bool hourly =
        !ends.firstStart.isValid() || ends.firstStart.secsTo(ends.lastStart) <= HourlyPeriodsUpToSeconds;
    report.periodLength = hourly ? PeriodLength::Hour : PeriodLength::Day;
    if (!reader.tally(&report) || !reader.failures(&report.failures))
        return std::nullopt;
    report.total.firstStartedOnClock = ends.firstOnClock;
    report.total.lastStartedOnClock = ends.lastOnClock;
    return report;
}
