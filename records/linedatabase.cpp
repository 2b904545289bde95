#include "records/linedatabase.h"

#include "platform/fileerror.h"
#include "records/forwarder.h"
#include "records/recordschema.h"

#include <QFileInfo>

LineDatabaseFailure OpenLineDatabase(const RecordTarget& target, SqlConnection* connection, QString* error)
{
    const QString shown = QLatin1Char('"') + FileError::displayName(target.text) + QLatin1Char('"');
    switch (target.backend) {
    case RecordBackend::JsonLines:
        *error = QStringLiteral("The job record %1 is a file of JSON lines, which holds no database to read; "
                                "record into an SQLite database (.db, .sqlite) or a postgresql:// server.")
                     .arg(shown);
        return LineDatabaseFailure::NoDatabase;
    case RecordBackend::Sqlite:
        if (!QFileInfo(target.text).isFile()) {
            *error = QStringLiteral("The job record %1 does not exist: no board has been recorded there.")
                         .arg(shown);
            return LineDatabaseFailure::NoDatabase;
        }
        if (!connection->openSqlite(target.text, error) ||
            !PrepareSchema(connection->db(), SqlDialect::Sqlite,
                           QStringLiteral("The job record %1").arg(shown), error))
            return LineDatabaseFailure::Unreadable;
        return LineDatabaseFailure::None;
    case RecordBackend::Postgres: {
        const QString where = ServerName(target);
        if (!connection->openPostgres(target.server, where, error) ||
            !PrepareSchema(connection->db(), SqlDialect::Postgres, where, error))
            return LineDatabaseFailure::Unreadable;
        return LineDatabaseFailure::None;
    }
    }
    return LineDatabaseFailure::Unreadable;
}
