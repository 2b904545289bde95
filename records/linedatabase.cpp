#include "records/linedatabase.h"

#include "platform/fileerror.h"
#include "records/forwarder.h"
#include "records/recordschema.h"
#include "records/recordstore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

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
        // Times read as text are in UTC, as on SQLite.
        QSqlQuery zone(connection->db());
        if (!zone.exec(QStringLiteral("SET TIME ZONE 'UTC'"))) {
            *error = QStringLiteral("%1 cannot be read: %2").arg(where, zone.lastError().text());
            return LineDatabaseFailure::Unreadable;
        }
        return LineDatabaseFailure::None;
    }
    }
    return LineDatabaseFailure::Unreadable;
}

bool LineDatabase::open(const QString& recordTarget, int forwardWaitMs, QString* error)
{
    if (recordTarget.isEmpty()) {
        *error = QStringLiteral("There is no job record to read: give --record (an SQLite database or a "
                                "postgresql:// server) or [Config] JobRecord.");
        return false;
    }
    const std::optional<RecordTarget> target = ParseRecordTarget(recordTarget, error);
    if (!target)
        return false;
    if (target->backend == RecordBackend::Postgres) {
        // This station's boards that wait in its outbox go first, as far as
        // the server takes them now.
        if (const std::unique_ptr<RecordStore> store =
                RecordStore::open(recordTarget, StationIdentity(), error))
            store->finishForwarding(forwardWaitMs);
    }
    dialect = target->backend == RecordBackend::Postgres ? SqlDialect::Postgres : SqlDialect::Sqlite;
    where = target->backend == RecordBackend::Postgres
                ? ServerName(*target)
                : QStringLiteral("The job record \"%1\"").arg(FileError::displayName(recordTarget));
    return OpenLineDatabase(*target, &connection, error) == LineDatabaseFailure::None;
}

QString TimeText(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    return value.toString();
}
