/*
 * Hands out serial numbers and MAC addresses from the configured ranges so that stations sharing
 * one database do not give the same value to two boards. open() registers the ranges, spoils what
 * ended processes of this host left reserved and refuses used-up ranges; reserve() then finds one
 * value per range for a job, and giveBack() returns a job's values. Reservations run between
 * begin() and commit() under a lock, and the helpers that choose and store values count on it. The
 * identities table holds the state of each value.
 */
#include "records/identitypool.h"

#include "platform/processidentity.h"
#include "records/identitytables.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariantList>

#include <limits>

namespace {

// Serialises the reservations of every station on one server (an
// arbitrary number, Quorvell's own, beside the schema's).
constexpr char PostgresIdentityLock[] = "SELECT pg_advisory_xact_lock(7136251050)";

// The values are kept as signed 64-bit integers, so a larger serial would turn negative in the
// casts to qint64.
constexpr std::uint64_t LargestValue = std::uint64_t(std::numeric_limits<qint64>::max());

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A board without a label is stored with NULL, which equals no other label in a query.
QVariant textOrNull(const QString& text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// Runs statement with values bound in order; false with the database's
// words in *error.
bool run(QSqlQuery& query, const QString& statement, const QVariantList& values, QString* error)
{
    // A statement without values is not prepared: PostgreSQL prepares no
    // transaction statements.
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(statement);
    } else {
        query.prepare(statement);
        for (const QVariant& value : values)
            query.addBindValue(value);
        done = query.exec();
    }
    if (done)
        return true;
    *error = query.lastError().text();
    return false;
}

bool isSerial(const IdentityRange& range)
{
    return range.kind == QLatin1String("serial");
}

// "serial numbers of [Unit] SerialTemplate "QV{counter:6}" from 1 to 999999"
QString rangeText(const IdentityRange& range)
{
    if (isSerial(range))
        return QStringLiteral(
                   "serial numbers of [Unit] SerialTemplate %1 from %2 to %3 (SerialFirst, SerialLast)")
            .arg(quoted(range.series))
            .arg(range.first)
            .arg(range.last);
    return QStringLiteral("MAC addresses from %1 to %2 ([Unit] MacFirst, MacLast)")
        .arg(range.firstText, range.lastText);
}

} // namespace

// The serial range comes first where both are configured, and the result is empty where neither
// is; nullopt means only that a limit does not fit.
std::optional<std::vector<IdentityRange>> IdentityRangesOf(const UnitSettings& settings, QString* error)
{
    std::vector<IdentityRange> ranges;
    if (settings.serial) {
        if (settings.serialLast > LargestValue) {
            *error = QStringLiteral("[Unit] SerialLast (%1) is larger than the line's database keeps (%2).")
                         .arg(settings.serialLast)
                         .arg(LargestValue);
            return std::nullopt;
        }
        // The template's text is the series and part of the name, as in "serial QV{counter:6}
        // 1-999999". Other limits therefore make another pool in the same series, and since used
        // values are looked up by series, a range widened from 1-1000 to 1-2000 goes on after the
        // highest one issued.
        const QString series = settings.serial->text();
        ranges.push_back(
            {QStringLiteral("serial"), series,
             QStringLiteral("serial %1 %2-%3").arg(series).arg(settings.serialFirst).arg(settings.serialLast),
             qint64(settings.serialFirst), qint64(settings.serialLast), QString::number(settings.serialFirst),
             QString::number(settings.serialLast)});
    }
    if (settings.mac) {
        const QString first = MacText(settings.macFirst);
        const QString last = MacText(settings.macLast);
        // All MAC ranges share one series, so overlapping ranges see each other's values.
        ranges.push_back({QStringLiteral("mac"), QStringLiteral("mac"),
                          QStringLiteral("mac %1-%2").arg(first, last), qint64(settings.macFirst),
                          qint64(settings.macLast), first, last});
    }
    return ranges;
}

QString IdentityText(const UnitSettings& settings, const IdentityRange& range, qint64 value)
{
    // Formatted with the current date, so the stored text, not a new call, tells what a board was
    // given.
    if (isSerial(range))
        return settings.serial->format(std::uint64_t(value), QDate::currentDate());
    return MacText(std::uint64_t(value));
}

// The host and the process are recorded with each reservation, so that a later open() on this host
// can tell whether the process that made it still runs.
IdentityPool::IdentityPool(QSqlDatabase& db, SqlDialect dialect, const QString& where,
                           const UnitSettings& settings, const StationIdentity& station)
    : m_db(db), m_dialect(dialect), m_where(where), m_settings(settings), m_station(station),
      m_host(QSysInfo::machineHostName()), m_holder(ProcessIdentity::current())
{
}

QString IdentityPool::failure(const QString& why) const
{
    return QStringLiteral("%1 cannot hand out identities: %2").arg(m_where, why.trimmed());
}

bool IdentityPool::begin(QString* error)
{
    QSqlQuery query(m_db);
    // With IMMEDIATE, SQLite takes the write lock at once. A plain BEGIN would let two stations
    // read the same highest value before either writes.
    if (m_dialect == SqlDialect::Sqlite) {
        if (run(query, QStringLiteral("BEGIN IMMEDIATE"), {}, error))
            return true;
    } else if (run(query, QStringLiteral("BEGIN"), {}, error)) {
        // PostgreSQL holds this lock until the transaction ends, so COMMIT or ROLLBACK is what
        // lets the next station in. If the lock cannot be had, the transaction already begun is
        // rolled back.
        if (run(query, QLatin1String(PostgresIdentityLock), {}, error))
            return true;
        rollback();
    }
    *error = failure(*error);
    return false;
}

void IdentityPool::rollback()
{
    QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
}

bool IdentityPool::commit(QString* error)
{
    QSqlQuery query(m_db);
    if (run(query, QStringLiteral("COMMIT"), {}, error))
        return true;
    *error = failure(*error);
    // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
    // then fail.
    rollback();
    return false;
}

bool IdentityPool::open(QString* notice, QString* error)
{
    const std::optional<std::vector<IdentityRange>> ranges = IdentityRangesOf(m_settings, error);
    if (!ranges)
        return false;
    // reserve() goes through these ranges, so open() must have succeeded before it.
    m_ranges = *ranges;
    if (!begin(error))
        return false;
    QSqlQuery query(m_db);
    for (const IdentityRange& range : m_ranges) {
        // Each start offers its pools again; a name already there keeps its row.
        if (!run(query,
                 QStringLiteral(
                     "INSERT INTO identity_pools (name, kind, series, first_value, last_value, "
                     "first_text, last_text) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name) DO NOTHING"),
                 {range.name, range.kind, range.series, range.first, range.last, range.firstText,
                  range.lastText},
                 error)) {
            *error = failure(*error);
            rollback();
            return false;
        }
    }
    int spoiled = 0;
    // Both calls roll back on their own failure. The new pools and the spoiled states are
    // committed together before the notice speaks of them.
    if (!spoilLeftovers(&spoiled, error) || !commit(error))
        return false;
    if (spoiled > 0)
        *notice =
            QStringLiteral("%1 identity value(s) that jobs of this station reserved and never finished (the "
                           "station stopped in the middle of a job) are spoiled: their boards may hold them, "
                           "so they are never issued again.")
                .arg(spoiled);
    // Checked after the commit, so leftovers stay spoiled even when a used-up range makes open()
    // fail.
    return refuseUsedUpRanges(notice, error);
}

// A value that a process of this host reserved and that process has ended
// without saying what became of it: its board may hold it.
bool IdentityPool::spoilLeftovers(int* spoiled, QString* error)
{
    QSqlQuery holders(m_db);
    // Holders on other hosts are left alone, since whether a process runs is asked of this
    // machine.
    if (!run(holders,
             QStringLiteral("SELECT DISTINCT holder FROM identities WHERE state = 'reserved' AND host = ?"),
             {m_host}, error)) {
        *error = failure(*error);
        rollback();
        return false;
    }
    QStringList ended;
    while (holders.next()) {
        const QString holder = holders.value(0).toString();
        if (!ProcessIdentity::isRunning(holder))
            ended << holder;
    }
    // The holders are gathered and the query finished before the updates change the rows it reads.
    holders.finish();
    QSqlQuery spoil(m_db);
    for (const QString& holder : ended) {
        // The holder is part of the condition, so reservations of processes still running on this
        // host stay.
        if (!run(spoil,
                 QStringLiteral(
                     "UPDATE identities SET state = 'spoiled', changed_at = %1 WHERE state = 'reserved' "
                     "AND host = ? AND holder = ?")
                     .arg(NowExpression(m_dialect)),
                 {m_host, holder}, error)) {
            *error = failure(*error);
            rollback();
            return false;
        }
        *spoiled += spoil.numRowsAffected();
    }
    return true;
}

bool IdentityPool::refuseUsedUpRanges(QString* notice, QString* error)
{
    for (const IdentityRange& range : m_ranges) {
        QSqlQuery query(m_db);
        if (!run(query,
                 QStringLiteral(
                     "SELECT COUNT(*) FROM identities WHERE kind = ? AND series = ? AND state <> 'returned' "
                     "AND value BETWEEN ? AND ?"),
                 {range.kind, range.series, range.first, range.last}, error) ||
            !query.next()) {
            *error = failure(error->isEmpty() ? query.lastError().text() : *error);
            return false;
        }
        // Both limits belong to the range: 1 to 100 with 97 values out leaves 100 - 1 + 1 - 97 =
        // 3. Returned values count as left because takeFresh() issues them again.
        const qint64 left = range.last - range.first + 1 - query.value(0).toLongLong();
        if (left <= 0) {
            *error = usedUpText(range);
            return false;
        }
        const QString low = lowNotice(range, left);
        if (!low.isEmpty())
            *notice = notice->isEmpty() ? low : *notice + QLatin1Char(' ') + low;
    }
    return true;
}

QString IdentityPool::usedUpText(const IdentityRange& range) const
{
    return QStringLiteral(
               "The %1 are used up: every one has been issued, and none is ever issued twice. No board "
               "is flashed until the configuration gives a new range.")
        .arg(rangeText(range));
}

QString IdentityPool::lowNotice(const IdentityRange& range, qint64 left) const
{
    // With LowWarning=100 the notice starts when 100 are left, not at 101; zero or less turns it
    // off.
    if (m_settings.lowWarning <= 0 || left > m_settings.lowWarning)
        return QString();
    if (left <= 0)
        return QStringLiteral(
                   "The last of the %1 has been issued: the next board gets none ([Unit] LowWarning=%2).")
            .arg(rangeText(range))
            .arg(m_settings.lowWarning);
    return QStringLiteral("Only %1 of the %2 are left ([Unit] LowWarning=%3).")
        .arg(left)
        .arg(rangeText(range))
        .arg(m_settings.lowWarning);
}

std::optional<std::vector<IdentityPool::EarlierValue>> IdentityPool::earlierValues(const QString& label,
                                                                                   QString* error)
{
    std::vector<EarlierValue> values;
    // No label means no earlier values, an empty list; nullopt is kept for a query that failed.
    if (label.isEmpty())
        return values;
    QSqlQuery query(m_db);
    if (!run(query,
             QStringLiteral(
                 "SELECT kind, series, value, text, state, station FROM identities WHERE label = ?"),
             {label}, error))
        return std::nullopt;
    while (query.next())
        values.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toLongLong(),
                          query.value(3).toString(), query.value(4).toString(), query.value(5).toString()});
    return values;
}

// Works through the ranges within one transaction, so a board gets its serial and its MAC or
// neither: if the MAC range is used up, the rollback frees the serial just taken. The identity is
// set in the answer only after the commit; where there is none, the error says why.
IdentitySource::Answer IdentityPool::reserve(const IdentitySource::Request& request)
{
    IdentitySource::Answer answer;
    if (!begin(&answer.error))
        return answer;
    const std::optional<std::vector<EarlierValue>> earlier = earlierValues(request.label, &answer.error);
    if (!earlier) {
        answer.error = failure(answer.error);
        rollback();
        return answer;
    }
    // Checked over all the label's values before anything is taken: handing out a value that
    // another job still holds would put it on two boards.
    for (const EarlierValue& value : *earlier) {
        if (value.state == QLatin1String("reserved")) {
            answer.error =
                QStringLiteral("The label %1 belongs to another board, whose job at station %2 holds its "
                               "identity now; scan this board's own label.")
                    .arg(quoted(request.label), value.station);
            rollback();
            return answer;
        }
    }
    BoardIdentity identity;
    QStringList low;
    for (const IdentityRange& range : m_ranges) {
        const std::optional<Taken> taken = take(range, *earlier, request, &answer);
        if (!taken) {
            rollback();
            return answer;
        }
        identity.rework = identity.rework || taken->rework;
        if (isSerial(range)) {
            identity.serialCounter = std::uint64_t(taken->value);
            identity.serial = taken->text;
        } else {
            identity.mac = std::uint64_t(taken->value);
        }
        // A rework uses up nothing, and its left of 0 would read as if the last value had just
        // been issued.
        const QString notice = taken->rework ? QString() : lowNotice(range, taken->left);
        if (!notice.isEmpty())
            low << notice;
    }
    if (!commit(&answer.error))
        return answer;
    answer.identity = identity;
    answer.lowNotice = low.join(QLatin1Char(' '));
    return answer;
}

// The board's value of the range: its label's earlier one (a board back for
// rework), else a fresh one.
std::optional<IdentityPool::Taken> IdentityPool::take(const IdentityRange& range,
                                                      const std::vector<EarlierValue>& earlier,
                                                      const IdentitySource::Request& request,
                                                      IdentitySource::Answer* answer)
{
    // The first earlier value of the kind decides. The same series gives the stored text again,
    // whatever today's date or limits; another series is an error, as the board would otherwise
    // get a second serial. This concerns serials alone, since every MAC range has the series
    // "mac".
    for (const EarlierValue& value : earlier) {
        if (value.kind != range.kind)
            continue;
        if (value.series == range.series)
            return Taken{value.value, value.text, true, 0};
        answer->error =
            QStringLiteral("The label %1 belongs to a board whose serial %2 comes from another template "
                           "(%3), not from [Unit] SerialTemplate %4.")
                .arg(quoted(request.label), value.text, quoted(value.series), quoted(range.series));
        return std::nullopt;
    }
    return takeFresh(range, request, answer);
}

// Must run inside begin()'s transaction, because the value chosen here is free only as long as no
// other station can write before it is stored. On an error the rollback is left to reserve().
std::optional<IdentityPool::Taken> IdentityPool::takeFresh(const IdentityRange& range,
                                                           const IdentitySource::Request& request,
                                                           IdentitySource::Answer* answer)
{
    QString why;
    QSqlQuery query(m_db);
    // The lowest value given back in the range, else the one after the
    // highest issued in it.
    if (!run(query,
             QStringLiteral(
                 "SELECT id, value FROM identities WHERE kind = ? AND series = ? AND state = 'returned' "
                 "AND value BETWEEN ? AND ? ORDER BY value LIMIT 1"),
             {range.kind, range.series, range.first, range.last}, &why)) {
        answer->error = failure(why);
        return std::nullopt;
    }
    const bool given = query.next();
    const qint64 returnedId = given ? query.value(0).toLongLong() : 0;
    qint64 value = given ? query.value(1).toLongLong() : range.first;
    query.finish();
    if (!given) {
        if (!run(query,
                 QStringLiteral(
                     "SELECT MAX(value) FROM identities WHERE kind = ? AND series = ? AND value BETWEEN ? "
                     "AND ?"),
                 {range.kind, range.series, range.first, range.last}, &why) ||
            !query.next()) {
            answer->error = failure(why);
            return std::nullopt;
        }
        // MAX over no rows is NULL, and the range then starts at its first value. Otherwise a
        // highest of 41 gives 42, and in a range up to 999999 a highest of 999999 means used up;
        // exhausted sets this case apart from the other errors.
        if (!query.value(0).isNull()) {
            const qint64 highest = query.value(0).toLongLong();
            if (highest >= range.last) {
                answer->error = usedUpText(range);
                answer->exhausted = true;
                return std::nullopt;
            }
            value = highest + 1;
        }
        query.finish();
    }
    // A returned value is formatted anew as well, and the update below stores this text over the
    // old one.
    const QString text = IdentityText(m_settings, range, value);
    // A text that another series has issued (another template that formats
    // alike) would be the same serial on two boards.
    if (!run(query,
             QStringLiteral(
                 "SELECT series FROM identities WHERE kind = ? AND text = ? AND NOT (series = ? AND "
                 "value = ?)"),
             {range.kind, text, range.series, value}, &why)) {
        answer->error = failure(why);
        return std::nullopt;
    }
    // The query leaves out the row of this very value, or a returned value would collide with its
    // own earlier text.
    if (query.next()) {
        answer->error =
            QStringLiteral("The serial %1 has been issued already, by the template %2; the %3 would give "
                           "it a second time. Give [Unit] SerialTemplate a text of its own.")
                .arg(text, quoted(query.value(0).toString()), rangeText(range));
        return std::nullopt;
    }
    query.finish();
    const QString now = NowExpression(m_dialect);
    // In the order of unit_id, label, station, host and holder in both statements below, which
    // bind by position.
    const QVariantList holder{request.unitId, textOrNull(request.label), m_station.station, m_host, m_holder};
    // A returned value has its row already, which is claimed again by its id; a fresh one gets a
    // new row.
    const bool stored =
        given
            ? run(query,
                  QStringLiteral(
                      "UPDATE identities SET pool = ?, text = ?, state = 'reserved', unit_id = ?, label = "
                      "?, station = ?, host = ?, holder = ?, reserved_at = %1, changed_at = %1 WHERE id = ?")
                      .arg(now),
                  QVariantList{range.name, text} + holder + QVariantList{returnedId}, &why)
            : run(query,
                  QStringLiteral(
                      "INSERT INTO identities (pool, kind, series, value, text, state, unit_id, label, "
                      "station, host, holder) VALUES (?, ?, ?, ?, ?, 'reserved', ?, ?, ?, ?, ?)"),
                  QVariantList{range.name, range.kind, range.series, value, text} + holder, &why);
    if (!stored) {
        answer->error = failure(why);
        return std::nullopt;
    }
    Taken taken{value, text, false, 0};
    // Counted after the store, so the value just taken is no longer among those left.
    if (!leftInRange(range, &taken.left, &why)) {
        answer->error = failure(why);
        return std::nullopt;
    }
    return taken;
}

// At least the values left: those after the highest issued in the range,
// and those given back.
bool IdentityPool::leftInRange(const IdentityRange& range, qint64* left, QString* error)
{
    QSqlQuery query(m_db);
    // The caller has just stored a value of the range, so MAX is not NULL here. With a last value
    // of 100, a highest of 97 and one value given back, 100 - 97 + 1 = 4 are left.
    if (!run(query,
             QStringLiteral(
                 "SELECT (SELECT MAX(value) FROM identities WHERE kind = ? AND series = ? AND value "
                 "BETWEEN ? AND ?), (SELECT COUNT(*) FROM identities WHERE kind = ? AND series = ? AND "
                 "state = 'returned' AND value BETWEEN ? AND ?)"),
             {range.kind, range.series, range.first, range.last, range.kind, range.series, range.first,
              range.last},
             error) ||
        !query.next())
        return false;
    *left = range.last - query.value(0).toLongLong() + query.value(1).toLongLong();
    return true;
}

bool IdentityPool::giveBack(const QString& unitId, QString* error)
{
    // Passes no label and begins no transaction here. Once values are in the returned state,
    // takeFresh() prefers them to new ones, the lowest first.
    if (ApplyIdentityOutcome(m_db, m_dialect, unitId, QLatin1String(IdentityOutcome::Returned), QString(),
                             error))
        return true;
    *error = failure(*error);
    return false;
}
