#pragma once

#include "records/recordschema.h"
#include "records/recordtarget.h"
#include "records/sqlconnection.h"

#include <QString>
#include <QVariant>

// The line's database opened to read its figures (quorvell-cli --report,
// the window's shift counts): the SQLite database or the PostgreSQL server
// that a record target names, its schema made current as the record store
// makes it; a server's session gives its times in UTC, as SQLite holds
// them. A file of JSON lines holds no database to read, and an SQLite path
// where no file is yet is not created here.
enum class LineDatabaseFailure {
    None,
    NoDatabase, // a file of JSON lines, or an SQLite file that does not exist
    Unreadable, // cannot be opened or read, is damaged, or has a newer schema
};

// Opens the target's database on connection (a connection of the calling
// thread); on failure *error is a sentence for the operator.
LineDatabaseFailure OpenLineDatabase(const RecordTarget& target, SqlConnection* connection, QString* error);

// The line's database as the commands that look into it hold it (--find,
// --report-identities): its connection, its dialect and how messages name
// it. On a server this station's outbox is forwarded first, so that the
// station's own boards are there.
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
