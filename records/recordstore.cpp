/*
 * Opens the store that a job record path names and writes two of the three kinds itself.
 * RecordStore::open parses the text, picks the class by back end and returns the store only once
 * it is ready; a failed step gives null. JSON lines need no opening step, since the path goes
 * along with each job. The SQLite store holds one connection, so its open() must succeed before
 * the first store().
 */
#include "records/recordstore.h"

#include "platform/fileerror.h"
#include "records/identitytables.h"
#include "records/outbox.h"
#include "records/recordschema.h"
#include "records/serverstore.h"
#include "records/sqlconnection.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// One JSON line per job, byte for byte as the job record has always been
// written (AppendJobRecord).
class JsonLinesStore : public RecordStore
{
public:
    using RecordStore::RecordStore;

    bool store(const JobRecord& record, QString* error) override
    {
        return AppendJobRecord(m_target.text, record, error);
    }
};

// The station's own SQLite database, written directly: one row per job.
class SqliteStore : public RecordStore
{
public:
    using RecordStore::RecordStore;

    bool open(QString* error)
    {
        const QString where =
            QStringLiteral("The job record \"%1\"").arg(FileError::displayName(m_target.text));
        // The steps stop at the first that fails, so write-ahead logging is asked for only once
        // the schema step has succeeded.
        return m_connection.openSqlite(m_target.text, error) &&
               PrepareSchema(m_connection.db(), SqlDialect::Sqlite, where, error) &&
               m_connection.useWriteAheadLog(error);
    }

    // The unit's row and what became of its identity, in one transaction.
    bool store(const JobRecord& record, QString* error) override
    {
        const UnitRow row = MakeUnitRow(record, m_station);
        QSqlDatabase& db = m_connection.db();
        QString why;
        if (db.transaction()) {
            QSqlQuery insert(db);
            insert.prepare(InsertUnitStatement());
            for (const QVariant& value : row.values)
                insert.addBindValue(value);
            // On failure the comma expression saves the error text and still yields false; on
            // success why stays empty. The text is taken before finish() lets the statement go.
            const bool stored = insert.exec() || (why = insert.lastError().text(), false);
            insert.finish();
            if (stored &&
                ApplyIdentityOutcome(db, SqlDialect::Sqlite, record.unitId, record.board.identityOutcome,
                                     record.board.label, &why) &&
                db.commit())
                return true;
            // Still empty when, for instance, the commit failed; the database's own error then
            // fills in, read before the rollback can replace it.
            if (why.isEmpty())
                why = db.lastError().text();
            db.rollback();
        } else {
            why = db.lastError().text();
        }
        *error = QStringLiteral("The job record \"%1\" did not take the record: %2")
                     .arg(FileError::displayName(m_target.text), why);
        return false;
    }

private:
    SqlConnection m_connection;
};

} // namespace

std::unique_ptr<RecordStore> RecordStore::open(const QString& text, const StationIdentity& station,
                                               QString* error, const QString& outboxPath)
{
    const std::optional<RecordTarget> target = ParseRecordTarget(text, error);
    if (!target)
        return nullptr;
    switch (target->backend) {
    // The inherited constructors keep RecordStore's protected access: new works inside this member
    // of RecordStore, while std::make_unique could not reach them.
    case RecordBackend::JsonLines: return std::unique_ptr<RecordStore>(new JsonLinesStore(*target, station));
    case RecordBackend::Sqlite: {
        auto store = std::unique_ptr<SqliteStore>(new SqliteStore(*target, station));
        if (!store->open(error))
            return nullptr;
        return store;
    }
    case RecordBackend::Postgres: {
        auto store = std::make_unique<ServerStore>(*target, station);
        if (!store->start(outboxPath.isEmpty() ? Outbox::defaultPath() : outboxPath, error))
            return nullptr;
        return store;
    }
    }
    return nullptr;
}
