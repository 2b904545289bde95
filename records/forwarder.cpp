/*
 * Moves units from the local outbox to a server in a loop that starts from forwardNow() or the
 * retry timer. attempt() reads a batch, opens the server if needed, commits the batch there and
 * only then removes it from the outbox, until nothing waits or the thread is asked to stop. Errors
 * go through failed(), which closes the server, reports the reason and sets the timer, so the next
 * attempt starts with a new connection.
 */
#include "records/forwarder.h"

#include "records/identitytables.h"
#include "records/recordschema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>

QString ServerName(const RecordTarget& target)
{
    return QStringLiteral("The server %1").arg(target.text);
}

Forwarder::Forwarder(const RecordTarget& target, const QString& outboxPath)
    : m_target(target), m_where(ServerName(target)), m_outboxPath(outboxPath)
{
}

void Forwarder::forwardNow()
{
    // A retry already waiting keeps its time unless someone waits for it.
    if (m_retryTimer.isActive() && !m_urgent)
        return;
    m_retryTimer.stop();
    attempt();
}

void Forwarder::setUrgent(bool urgent)
{
    m_urgent = urgent;
    // A waiting retry is brought forward to the event loop instead of being run inside this call.
    if (urgent && m_retryTimer.isActive())
        m_retryTimer.start(0, this);
}

void Forwarder::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_retryTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // A QBasicTimer repeats until it is stopped, and attempt() leads to a new start only after a
    // failure.
    m_retryTimer.stop();
    attempt();
}

int Forwarder::countWaiting()
{
    return m_outboxOpen ? std::max(0, m_outbox.waiting(m_target.text)) : 0;
}

void Forwarder::failed(const QString& reason)
{
    m_server.close();
    Q_EMIT progress(countWaiting(), reason);
    // Failures in a row wait 1000, 2000, 4000, 8000 and then 15000 ms; a batch that goes through
    // sets the wait back to 1000.
    m_retryTimer.start(m_urgent ? UrgentRetryMs : m_retryMs, this);
    m_retryMs = std::min(RetryMaxMs, m_retryMs * 2);
}

void Forwarder::attempt()
{
    QString reason;
    if (!m_outboxOpen) {
        m_outboxOpen = m_outbox.open(m_outboxPath, &reason);
        if (!m_outboxOpen) {
            failed(reason);
            return;
        }
    }
    QThread* const thread = QThread::currentThread();
    while (!thread->isInterruptionRequested()) {
        const std::vector<Outbox::Entry> entries = m_outbox.oldest(m_target.text, BatchSize, &reason);
        // An empty batch can also mean that nothing waits, so an error is told from it by the
        // reason.
        if (!reason.isEmpty()) {
            failed(reason);
            return;
        }
        if (entries.empty())
            break;
        if (!openServer(&reason) || !forwardBatch(entries, &reason)) {
            failed(reason);
            return;
        }
        std::vector<qint64> seqs;
        for (const Outbox::Entry& entry : entries)
            seqs.push_back(entry.seq);
        if (!m_outbox.remove(seqs, &reason)) {
            failed(reason);
            return;
        }
        m_retryMs = RetryMinMs;
        Q_EMIT progress(countWaiting(), QString());
    }
    Q_EMIT progress(countWaiting(), QString());
}

bool Forwarder::openServer(QString* reason)
{
    if (m_server.isOpen())
        return true;
    if (!m_server.openPostgres(m_target.server, m_where, reason))
        return false;
    // The schema is prepared once per connection; if that fails the connection is closed, or
    // isOpen() would let the next attempt skip it.
    if (PrepareSchema(m_server.db(), SqlDialect::Postgres, m_where, reason))
        return true;
    m_server.close();
    return false;
}

bool Forwarder::forwardBatch(const std::vector<Outbox::Entry>& entries, QString* reason)
{
    reason->clear();
    QSqlDatabase& db = m_server.db();
    if (!db.transaction()) {
        *reason = QStringLiteral("%1 cannot be written: %2").arg(m_where, db.lastError().text());
        return false;
    }
    QSqlQuery insert(db);
    bool ok = insert.prepare(InsertUnitStatement());
    for (std::size_t i = 0; ok && i < entries.size(); ++i) {
        const Outbox::Entry& entry = entries[i];
        if (entry.row.values.empty()) {
            *reason =
                QStringLiteral("A unit in the outbox cannot be read back (its entry %1); it stays there.")
                    .arg(entry.seq);
            insert.finish();
            db.rollback();
            return false;
        }
        for (const QVariant& value : entry.row.values)
            insert.addBindValue(value);
        // The unit and what became of its identity are written in one transaction, so the server
        // does not keep one without the other; the first error stops the loop and undoes the whole
        // batch.
        ok = insert.exec() &&
             ApplyIdentityOutcome(db, SqlDialect::Postgres, entry.row.unitId(),
                                  entry.row.text("identity_outcome"), entry.row.text("label"), reason);
    }
    if (!ok) {
        *reason = QStringLiteral("%1 did not take the records: %2")
                      .arg(m_where, reason->isEmpty() ? insert.lastError().text() : *reason);
        insert.finish();
        db.rollback();
        return false;
    }
    insert.finish();
    if (db.commit())
        return true;
    *reason = QStringLiteral("%1 did not take the records: %2").arg(m_where, db.lastError().text());
    return false;
}
