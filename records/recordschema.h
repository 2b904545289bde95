#pragma once

#include <QString>

#include <span>

class QSqlDatabase;

// The line's database: the schema that Quorvell creates and migrates itself
// on SQLite (a station's own database, the outbox's copy) and on PostgreSQL
// (the line's server), as alike as the two allow.
//
//   schema_version  one row per applied version; a database of a newer
//                   version than this program knows is refused for writing
//   units           one row per board and job: the record line's fields,
//                   the unit's UUID (unique), the station, the program's
//                   version, the configuration's CRC-32, the image's SHA-256
//                   and, since version 2, the board's serial, MAC address,
//                   label and what became of its identity
//   shifts          the shifts' start times of day, for the shift views
//   identity_pools, identities
//                   the identity pools and every value they issued
//                   (identitytables.h), since version 2
//   views           unit_results, unit_shifts, yield_by_station,
//                   yield_by_port, yield_by_day, yield_by_shift,
//                   yield_by_image, yield_by_hour, failures_by_stage;
//                   identity_figures since version 2
//                   (README: "The line's database")
enum class SqlDialect { Sqlite, Postgres };

// The version that this program writes: 1 the units and their views, 2 the
// boards' own identities.
inline constexpr int SchemaVersion = 2;

enum class ColumnKind { Text, Integer, Real, Time, Uuid };

struct UnitColumn
{
    const char* name;
    ColumnKind kind;
    bool nullable;
};

// The units table's columns that a record fills, in order (the table's own
// id, which orders arrivals, comes first and is the database's).
std::span<const UnitColumn> UnitColumns();

// A column's type in the dialect, the dialect's expression of the current
// time as the schema stores times, and a table's own id column (the order
// of arrival).
QString ColumnType(ColumnKind kind, SqlDialect dialect);
QString NowExpression(SqlDialect dialect);
QString IdColumn(SqlDialect dialect);

// Makes the database's schema current inside one transaction: creates it
// in an empty database, migrates an older one, and checks that the units
// table still has every column (a table that someone else altered is
// refused). A database of a newer version is refused and nothing is written
// into it. where names the database in *error.
bool PrepareSchema(QSqlDatabase& db, SqlDialect dialect, const QString& where, QString* error);

// The statement that inserts one unit row (UnitColumns' values bound in
// order), leaving a unit that the table already holds as it is.
QString InsertUnitStatement();
