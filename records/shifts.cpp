/*
 * Turns a station's shifts between three forms, configuration text, a vector of Shift and rows of
 * the shifts table, and finds the shift that a wall-clock moment falls in. The search scans
 * forward and stops at the first later start, so it needs the order of starts that ParseShifts
 * gets by sorting and ReadShifts by its ORDER BY. ShiftAt builds on that search and adds the
 * dates. StoreShifts first reads the table back through ReadShifts and rewrites it only when the
 * two lists differ. Failures return nullopt or false with a text in *error.
 */
#include "records/shifts.h"

#include "platform/fileerror.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace {

// How the shifts table and the views write a time of day.
constexpr char TimeOfDayFormat[] = "HH:mm:ss";

// The index counts from 0 and the message from 1. The entry and the reason go in through one
// two-argument arg call, so a "%3" inside the entry is not taken for a placeholder.
QString entryRefusal(qsizetype index, const QString& entry, const QString& what)
{
    return QStringLiteral("Entry %1 of the configuration's Shifts, \"%2\", %3.")
        .arg(index + 1)
        .arg(FileError::escapedControls(entry), what);
}

std::optional<Shift> parseEntry(const QString& entry)
{
    // The hour may have one digit and the seconds may be missing: "6:00 Early" captures 6, 00,
    // nothing and Early. The \S demands a name that is more than blanks.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s+(\\S.*)$"));
    const QRegularExpressionMatch match = form.match(entry);
    if (!match.hasMatch())
        return std::nullopt;
    const QTime time(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.capturedLength(3) > 0 ? match.captured(3).toInt() : 0);
    // The pattern lets "25:00" or "12:75" through; QTime finds them invalid.
    if (!time.isValid())
        return std::nullopt;
    return Shift{time, match.captured(4).trimmed()};
}

QDateTime wallClock(const QDate& day, const QTime& time)
{
    return QDateTime(day, time, Qt::UTC);
}

QString readFailure(const QSqlQuery& query)
{
    return QStringLiteral("The shifts table cannot be read: %1").arg(query.lastError().text());
}

} // namespace

std::optional<std::vector<Shift>> ParseShifts(const QString& text, QString* error)
{
    std::vector<Shift> shifts;
    if (text.trimmed().isEmpty())
        return shifts;
    // Empty parts are kept, so a trailing comma, as in "06:00 Early,", yields an empty second
    // entry, which is refused.
    const QStringList entries = text.split(QLatin1Char(','));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString entry = entries[i].trimmed();
        const std::optional<Shift> shift = parseEntry(entry);
        if (!shift) {
            *error = entryRefusal(i, entry,
                                  QStringLiteral("is not a start time and a name (such as \"06:00 Early\")"));
            return std::nullopt;
        }
        // Times are compared as QTime, so "06:00" and "06:00:00" clash, and so do the names
        // "Early" and "early".
        for (const Shift& earlier : shifts) {
            if (earlier.startsAt == shift->startsAt) {
                *error = entryRefusal(i, entry, QStringLiteral("starts when another shift does"));
                return std::nullopt;
            }
            if (earlier.name.compare(shift->name, Qt::CaseInsensitive) == 0) {
                *error = entryRefusal(i, entry, QStringLiteral("names a shift named before"));
                return std::nullopt;
            }
        }
        shifts.push_back(*shift);
    }
    std::sort(shifts.begin(), shifts.end(),
              [](const Shift& a, const Shift& b) { return a.startsAt < b.startsAt; });
    return shifts;
}

QString ShiftsText(const std::vector<Shift>& shifts)
{
    QStringList entries;
    for (const Shift& shift : shifts) {
        // Seconds are written only when they are not zero; parseEntry reads both forms back.
        const QString format =
            shift.startsAt.second() == 0 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss");
        entries << shift.startsAt.toString(format) + QLatin1Char(' ') + shift.name;
    }
    return entries.join(QStringLiteral(", "));
}

std::size_t ShiftIndexAt(const std::vector<Shift>& shifts, const QTime& timeOfDay, bool* dayBefore)
{
    // size() stands for "no start found yet". With starts at 06:00, 14:00 and 22:00, 15:30 ends at
    // index 1, while 05:00 stops the loop at once, leaves 3, and becomes index 2 with *dayBefore
    // set.
    std::size_t index = shifts.size();
    for (std::size_t i = 0; i < shifts.size() && shifts[i].startsAt <= timeOfDay; ++i)
        index = i;
    // Before the day's first shift: the last one, begun the day before.
    *dayBefore = index == shifts.size();
    return *dayBefore ? shifts.size() - 1 : index;
}

ShiftSpan ShiftAt(const std::vector<Shift>& shifts, const QDateTime& wall)
{
    const QDate date = wall.date();
    // ShiftIndexAt needs at least one shift, so the empty case is answered before it is called.
    if (shifts.empty())
        return {QString(), date, wallClock(date, QTime(0, 0)), wallClock(date.addDays(1), QTime(0, 0))};
    bool dayBefore = false;
    const std::size_t index = ShiftIndexAt(shifts, wall.time(), &dayBefore);
    const QDate day = dayBefore ? date.addDays(-1) : date;
    // The last shift has no successor in the vector and ends at the first start of the following
    // day: with a 22:00 shift last and 06:00 first, 02:00 falls in a span from 22:00 the day
    // before to 06:00. A single shift lasts 24 hours.
    const bool last = index + 1 == shifts.size();
    return {shifts[index].name, day, wallClock(day, shifts[index].startsAt),
            last ? wallClock(day.addDays(1), shifts.front().startsAt)
                 : wallClock(day, shifts[index + 1].startsAt)};
}

QDateTime WallClockNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The local date and time are relabelled as UTC, not converted to it.
    return wallClock(now.date(), now.time());
}

std::optional<std::vector<Shift>> ReadShifts(QSqlDatabase& db, QString* error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT name, starts_at FROM shifts ORDER BY starts_at"))) {
        *error = readFailure(query);
        return std::nullopt;
    }
    std::vector<Shift> shifts;
    while (query.next()) {
        // PostgreSQL gives a TIME, SQLite the text the table holds.
        const QVariant startsAt = query.value(1);
        const QTime time = startsAt.metaType().id() == QMetaType::QTime
                               ? startsAt.toTime()
                               : QTime::fromString(startsAt.toString(), QLatin1String(TimeOfDayFormat));
        shifts.push_back({time, query.value(0).toString()});
    }
    return shifts;
}

bool StoreShifts(QSqlDatabase& db, const std::vector<Shift>& shifts, QString* error)
{
    const std::optional<std::vector<Shift>> held = ReadShifts(db, error);
    if (!held)
        return false;
    // The vectors are compared in order, so a caller's list that is not sorted by start counts as
    // different and is written again.
    if (*held == shifts)
        return true;
    // The reason is fetched as the argument, before the rollback runs and can replace the
    // connection's last error.
    const auto fail = [&](const QString& why) {
        *error = QStringLiteral("The shifts table cannot be written: %1").arg(why);
        db.rollback();
        return false;
    };
    if (!db.transaction())
        return fail(db.lastError().text());
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("DELETE FROM shifts")))
        return fail(query.lastError().text());
    query.prepare(QStringLiteral("INSERT INTO shifts (name, starts_at) VALUES (?, ?)"));
    // The statement is prepared once and bound anew for each shift; after an exec, addBindValue
    // starts again at the first placeholder.
    for (const Shift& shift : shifts) {
        query.addBindValue(shift.name);
        query.addBindValue(shift.startsAt.toString(QLatin1String(TimeOfDayFormat)));
        if (!query.exec())
            return fail(query.lastError().text());
    }
    query.finish();
    if (!db.commit())
        return fail(db.lastError().text());
    return true;
}
