/*
 * Keeps finished units in a local SQLite table until a server has taken them. open() makes the
 * folder, the file and the table, and has to succeed before the other calls are of use. After that
 * enqueue() appends a unit under its target, oldest() reads the front of that target's queue, and
 * remove() deletes by the sequence numbers that oldest() returned. Failures come back as a
 * sentence that names the outbox's file.
 */
#include "records/outbox.h"

#include "platform/fileerror.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace {

// The outbox's own layout, in SQLite's user_version.
constexpr int OutboxVersion = 1;

} // namespace

QString Outbox::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvell/outbox.db");
}

QString Outbox::failure(const QString& what, const QString& why) const
{
    return QStringLiteral("The outbox \"%1\" %2: %3").arg(FileError::displayName(m_path), what, why);
}

bool Outbox::open(const QString& path, QString* error)
{
    // Set before anything can fail, because failure() puts it into each message.
    m_path = path;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error =
            failure(QStringLiteral("cannot be made"),
                    QStringLiteral("the folder %1 cannot be created").arg(FileError::displayName(folder)));
        return false;
    }
    if (!m_connection.openSqlite(path, error))
        return false;
    // The layout is checked before the journal mode is changed, so an outbox with a newer layout
    // is refused before that switch. Either failure closes the connection again.
    if (prepare(error) && m_connection.useWriteAheadLog(error))
        return true;
    m_connection.close();
    return false;
}

bool Outbox::prepare(QString* error)
{
    QSqlQuery query(m_connection.db());
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        *error = failure(QStringLiteral("cannot be read"), query.lastError().text());
        return false;
    }
    // SQLite reports 0 for a database that never set its user_version, so a new file falls through
    // to the statements below.
    const int version = query.value(0).toInt();
    if (version > OutboxVersion) {
        *error = failure(QStringLiteral("was made by a newer Quorvell"),
                         QStringLiteral("it is left as it is; forward it with that program"));
        return false;
    }
    if (version == OutboxVersion)
        return true;
    // BEGIN IMMEDIATE takes the write lock at once. Two programs may both have read version 0; the
    // second then finds the table made, and IF NOT EXISTS lets it pass. AUTOINCREMENT keeps a
    // removed unit's seq from being given to a later one, so an old number cannot delete a new
    // unit. The version is set inside the transaction and so appears together with the table or
    // not at all.
    const QString statements[] = {
        QStringLiteral("BEGIN IMMEDIATE"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, target TEXT NOT "
            "NULL, unit_id TEXT NOT NULL UNIQUE, unit TEXT NOT NULL, queued_at TEXT NOT NULL DEFAULT "
            "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS outbox_by_target ON outbox (target, seq)"),
        QStringLiteral("PRAGMA user_version = %1").arg(OutboxVersion),
        QStringLiteral("COMMIT"),
    };
    for (const QString& statement : statements) {
        if (!query.exec(statement)) {
            *error = failure(QStringLiteral("cannot be made"), query.lastError().text());
            // Its result is ignored: if BEGIN itself failed there is nothing to roll back, and the
            // first error is the one to report.
            QSqlQuery(m_connection.db()).exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    return true;
}

bool Outbox::enqueue(const QString& target, const UnitRow& row, QString* error)
{
    QSqlQuery query(m_connection.db());
    // unit_id is unique across all targets, so queueing a unit that still waits fails and returns
    // false instead of storing it twice. No transaction is opened here; the single INSERT commits
    // by itself.
    query.prepare(QStringLiteral("INSERT INTO outbox (target, unit_id, unit) VALUES (?, ?, ?)"));
    query.addBindValue(target);
    query.addBindValue(row.unitId());
    query.addBindValue(QString::fromUtf8(QJsonDocument(UnitRowToJson(row)).toJson(QJsonDocument::Compact)));
    if (query.exec())
        return true;
    *error = failure(QStringLiteral("did not take the record"), query.lastError().text());
    return false;
}

int Outbox::waiting(const QString& target, QString* error)
{
    QSqlQuery query(m_connection.db());
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE target = ?"));
    query.addBindValue(target);
    if (query.exec() && query.next())
        return query.value(0).toInt();
    // The pointer may be null here, unlike in the other methods. Callers must tell -1 (not
    // readable) from 0 (nothing waits).
    if (error)
        *error = failure(QStringLiteral("cannot be read"), query.lastError().text());
    return -1;
}

std::vector<Outbox::Entry> Outbox::oldest(const QString& target, int limit, QString* error)
{
    // An empty result means that nothing waits or that the read failed. *error is written in the
    // second case alone and is not cleared in the first, so callers should pass it in empty.
    std::vector<Entry> entries;
    QSqlQuery query(m_connection.db());
    query.setForwardOnly(true);
    // With seqs 4, 7 and 9 waiting and a limit of 2, this gives 4 and 7. The index on (target,
    // seq) serves both the filter and the order.
    query.prepare(QStringLiteral("SELECT seq, unit FROM outbox WHERE target = ? ORDER BY seq LIMIT ?"));
    query.addBindValue(target);
    query.addBindValue(limit);
    if (!query.exec()) {
        *error = failure(QStringLiteral("cannot be read"), query.lastError().text());
        return entries;
    }
    while (query.next()) {
        Entry entry;
        entry.seq = query.value(0).toLongLong();
        // Text that is not valid JSON becomes an empty object rather than an error. The entry is
        // still returned with its seq, so the caller can see it and decide about it.
        entry.row = UnitRowFromJson(QJsonDocument::fromJson(query.value(1).toString().toUtf8()).object());
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool Outbox::remove(const std::vector<qint64>& seqs, QString* error)
{
    // One transaction for the whole list: if one DELETE fails, the units deleted before it come
    // back. A seq that is no longer there deletes no row and is no error, so repeating a removal
    // does no harm.
    QSqlDatabase& db = m_connection.db();
    if (!db.transaction()) {
        *error = failure(QStringLiteral("cannot be changed"), db.lastError().text());
        return false;
    }
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM outbox WHERE seq = ?"));
    for (const qint64 seq : seqs) {
        query.addBindValue(seq);
        if (!query.exec()) {
            *error = failure(QStringLiteral("cannot be changed"), query.lastError().text());
            query.finish();
            db.rollback();
            return false;
        }
    }
    // Releases the statement first, so that it is not still active when the transaction ends.
    query.finish();
    if (db.commit())
        return true;
    *error = failure(QStringLiteral("cannot be changed"), db.lastError().text());
    return false;
}
