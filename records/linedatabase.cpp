#include "records/linedatabase.h"

#include "platform/fileerror.h"
#include "records/forwarder.h"
#include "records/recordstore.h"
#include "records/recordtarget.h"

#include <QDateTime>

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
    switch (target->backend) {
    case RecordBackend::JsonLines:
        *error =
            QStringLiteral("The job record \"%1\" is a file of JSON lines, which keeps no identities or "
                           "labels to look into: give an SQLite database (.db, .sqlite) or a postgresql:// "
                           "server.")
                .arg(FileError::displayName(recordTarget));
        return false;
    case RecordBackend::Sqlite:
        dialect = SqlDialect::Sqlite;
        where = QStringLiteral("The job record \"%1\"").arg(FileError::displayName(recordTarget));
        return connection.openSqlite(target->text, error) &&
               PrepareSchema(connection.db(), dialect, where, error);
    case RecordBackend::Postgres: {
        dialect = SqlDialect::Postgres;
        where = ServerName(*target);
        // This station's boards that wait in its outbox go first, as far as
        // the server takes them now.
        if (const std::unique_ptr<RecordStore> store =
                RecordStore::open(recordTarget, StationIdentity(), error))
            store->finishForwarding(forwardWaitMs);
        return connection.openPostgres(target->server, where, error) &&
               PrepareSchema(connection.db(), dialect, where, error);
    }
    }
    return false;
}

QString TimeText(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    return value.toString();
}
