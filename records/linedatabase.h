#pragma once

#include "records/recordschema.h"
#include "records/sqlconnection.h"

#include <QString>
#include <QVariant>

// A connection that reads the line's database a job record names, for the
// commands that look into it: the station's SQLite database, or the line's
// PostgreSQL server (whose station outbox is forwarded first, so that this
// station's own boards are there). Its schema is made current first. A file
// of JSON lines is no database and is refused.
struct LineDatabase
{
    SqlConnection connection;
    SqlDialect dialect = SqlDialect::Sqlite;
    QString where; // how messages name it

    // forwardWaitMs: how long the outbox's forwarding may go on without
    // progress. False with *error, a sentence for the operator.
    bool open(const QString& recordTarget, int forwardWaitMs, QString* error);
};

// A time as the database gives it, in ISO 8601 (UTC): PostgreSQL's
// timestamps, SQLite's text as it is.
QString TimeText(const QVariant& value);
