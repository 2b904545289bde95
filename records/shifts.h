#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

class QSqlDatabase;

// The line's shifts. [Config] "Shifts" gives each shift's start time of day
// and its name, "06:00 Early, 14:00 Late, 22:00 Night"; a shift runs until
// the next one starts, the day's last one past midnight into the next day,
// where it still counts for the day it began. A moment belongs to the shift
// whose start is the latest at or before its time of day, else to the
// day's last shift, begun the day before: the rule of the unit_shifts view.
//
// Times here are the station's clock ("wall clock"): a QDateTime in UTC
// stands for the clock's reading, so that no zone and no daylight-saving
// jump moves it.
struct Shift
{
    QTime startsAt;
    QString name;

    bool operator==(const Shift&) const = default;
};

// The shifts that text gives, in the order of their starts; an empty text
// gives none. nullopt, with *error naming the entry, for an entry that is
// not a time of day (HH:MM or HH:MM:SS) and a name, and for a start time or
// a name given twice.
std::optional<std::vector<Shift>> ParseShifts(const QString& text, QString* error);

// The shifts as [Config] "Shifts" writes them: "06:00 Early, 14:00 Late".
QString ShiftsText(const std::vector<Shift>& shifts);

// One shift on one day, on the wall clock: [start, end).
struct ShiftSpan
{
    QString name; // empty where there are no shifts: the span is the day
    QDate day;    // the day the shift began
    QDateTime start;
    QDateTime end;
};

// The shift in which the wall-clock moment falls; without shifts, its day.
ShiftSpan ShiftAt(const std::vector<Shift>& shifts, const QDateTime& wallClock);

// The shift in which a time of day falls, by its place in shifts (which
// holds at least one, in the order of their starts); *dayBefore tells a time
// before the day's first shift, whose shift began the day before.
std::size_t ShiftIndexAt(const std::vector<Shift>& shifts, const QTime& timeOfDay, bool* dayBefore);

// This machine's clock now, as a wall-clock reading.
QDateTime WallClockNow();

// The shifts table of the line's database, in the order of their starts;
// nullopt with *error when it cannot be read.
std::optional<std::vector<Shift>> ReadShifts(QSqlDatabase& db, QString* error);
// Makes the table hold exactly these shifts, in one transaction, and
// writes nothing where it holds them already.
bool StoreShifts(QSqlDatabase& db, const std::vector<Shift>& shifts, QString* error);
