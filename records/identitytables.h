#pragma once

#include "job/jobrecord.h"
#include "records/recordschema.h"

#include <QString>
#include <QStringList>

class QSqlDatabase;

// The identity pools of the line's database (schema version 2): where every
// serial number and MAC address that boards get is issued, once.
//
//   identity_pools    one row per range a configuration names: its name
//                     ("serial QV{counter:6} 1-999999", "mac
//                     02:00:5E:10:00:00-02:00:5E:10:FF:FF"), kind, series,
//                     first and last value and their texts
//   identities        every value ever issued: its kind ("serial", "mac"),
//                     series (a serial's template; "mac" for every MAC: one
//                     address space), its number and its text, each unique
//                     within the kind, so that no value can be issued twice;
//                     its state, the job (unit id) that reserved it, the
//                     board's label, the station, host and process that
//                     reserved it, and when
//   identity_figures  per pool: issued (committed), spoiled, reserved,
//                     returned, and the values left in its range
//
// A value's state: reserved (a board's job holds it), committed (its board
// passed with it), spoiled (its board failed once the image was on its way,
// so the board may hold it: never issued again), returned (given back by a
// job that ended before any byte of its board's image was sent: issued
// again, lowest first).
QStringList IdentityTableStatements(SqlDialect dialect);

// Applies a finished board's identity outcome (IdentityOutcome, the units
// table's identity_outcome) inside the transaction that
// stores its record: the values its job (unitId) reserved take the state
// the outcome names, and a board that passed (a board back for rework
// among them) has its label's spoiled values committed. A record whose
// outcome is empty changes nothing; one that arrives twice changes nothing
// the second time. False with *error when the database refuses.
bool ApplyIdentityOutcome(QSqlDatabase& db, SqlDialect dialect, const QString& unitId, const QString& outcome,
                          const QString& label, QString* error);
