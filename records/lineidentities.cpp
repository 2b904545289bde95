/*
 * Hands out board identities from a database without blocking the thread that asks. LineIdentities
 * lives on the caller's thread and owns a second thread, where an IdentityWorker holds the SQL
 * connection and the pool. Requests cross to the worker as queued calls and each answer comes back
 * as another, matched to its callback by a ticket. The map of waiting callers is touched on the
 * caller's side alone, so nothing here takes a lock. Opening is the exception: it blocks until the
 * worker has reached the database, prepared its schema and opened the pools.
 */
#include "records/lineidentities.h"

#include "platform/fileerror.h"
#include "records/forwarder.h"
#include "records/identitypool.h"
#include "records/recordschema.h"
#include "records/sqlconnection.h"

#include <QSqlQuery>

// The pools' connection and their work, on the pools' own thread.
class IdentityWorker : public QObject
{
public:
    // The name for the database in messages is settled once here. Each backend other than Postgres
    // is treated as SQLite from here on, so JSON lines must be turned away before a worker is
    // made, as LineIdentities::open() does.
    IdentityWorker(const UnitSettings& settings, const RecordTarget& target, const StationIdentity& station)
        : m_settings(settings), m_target(target), m_station(station),
          m_where(target.backend == RecordBackend::Postgres
                      ? ServerName(target)
                      : QStringLiteral("The job record \"%1\"").arg(FileError::displayName(target.text)))
    {
    }

    // The database reached, its schema current, the pools opened.
    bool open(QString* notice, QString* error)
    {
        // The old pool was built on the connection that is about to be opened again, so it goes
        // first. After a failure below, m_pool stays null and the next reconnect() tries the whole
        // opening again.
        m_pool.reset();
        const bool server = m_target.backend == RecordBackend::Postgres;
        const bool opened = server ? m_connection.openPostgres(m_target.server, m_where, error)
                                   : m_connection.openSqlite(m_target.text, error);
        if (!opened)
            return false;
        const SqlDialect dialect = server ? SqlDialect::Postgres : SqlDialect::Sqlite;
        // The schema comes before the pool, whose tables are among those it creates.
        if (!PrepareSchema(m_connection.db(), dialect, m_where, error))
            return false;
        // Kept in a local until its own open() succeeds, so that a non-null m_pool means a pool
        // ready for use; reconnect() relies on that.
        auto pool =
            std::make_unique<IdentityPool>(m_connection.db(), dialect, m_where, m_settings, m_station);
        if (!pool->open(notice, error))
            return false;
        m_pool = std::move(pool);
        return true;
    }

    IdentitySource::Answer reserve(const IdentitySource::Request& request)
    {
        IdentitySource::Answer answer;
        // Without a database the answer goes back with its error filled in and no pool is touched.
        if (!reconnect(&answer.error))
            return answer;
        return m_pool->reserve(request);
    }

    void giveBack(const QString& unitId)
    {
        QString error;
        // What cannot be given back stays reserved: it is spoiled at the
        // station's next start, never issued twice.
        if (reconnect(&error))
            m_pool->giveBack(unitId, &error);
    }

private:
    // A server that went away and came back is reached again.
    bool reconnect(QString* error)
    {
        // An SQLite file counts as reachable once its pool is open. A server is asked a trivial
        // query first, at the cost of one round trip per call, so that a dropped connection is
        // found before a reservation starts on it.
        if (m_pool && (m_target.backend != RecordBackend::Postgres ||
                       QSqlQuery(m_connection.db()).exec(QStringLiteral("SELECT 1"))))
            return true;
        QString notice;
        QString why;
        if (open(&notice, &why))
            return true;
        *error = QStringLiteral("No identity can be reserved for the board, so nothing is sent to it: %1")
                     .arg(why);
        return false;
    }

    UnitSettings m_settings;
    RecordTarget m_target;
    StationIdentity m_station;
    QString m_where;
    SqlConnection m_connection;
    // Declared after the connection, so it is destroyed before the connection it works on.
    std::unique_ptr<IdentityPool> m_pool;
};

namespace {

// The settings that decide which pools and values a station uses.
QString settingsKey(const UnitSettings& settings)
{
    // Range names in order, then the warning level, one per line: ranges A and B with a level of
    // 50 give "A\nB\n50". Settings whose ranges cannot be read give the level alone, and the error
    // is dropped because this key is just compared.
    QString error;
    QStringList parts;
    for (const IdentityRange& range :
         IdentityRangesOf(settings, &error).value_or(std::vector<IdentityRange>()))
        parts << range.name;
    parts << QString::number(settings.lowWarning);
    return parts.join(QLatin1Char('\n'));
}

} // namespace

LineIdentities::LineIdentities(const UnitSettings& settings, const QString& recordPath)
    : m_recordPath(recordPath), m_settingsKey(settingsKey(settings))
{
    m_thread.setObjectName(QStringLiteral("identity pools"));
}

LineIdentities::~LineIdentities()
{
    // The thread does not run when open() never got as far as starting it.
    if (!m_thread.isRunning())
        return;
    m_thread.quit();
    // Waiting lets a call in progress on the worker finish while this object still exists, since
    // that call posts its answer to it. The worker is deleted as the thread ends, through the
    // connection made in open().
    m_thread.wait();
}

std::unique_ptr<LineIdentities> LineIdentities::open(const UnitSettings& settings, const QString& recordPath,
                                                     const StationIdentity& station, QString* notice,
                                                     QString* error)
{
    if (recordPath.isEmpty()) {
        *error =
            QStringLiteral("The configuration gives each board its own identity ([Unit]), which the line's "
                           "database hands out: give the job record an SQLite database (.db, .sqlite) or a "
                           "postgresql:// server ([Config] JobRecord, --record).");
        return nullptr;
    }
    const std::optional<RecordTarget> target = ParseRecordTarget(recordPath, error);
    if (!target)
        return nullptr;
    if (target->backend == RecordBackend::JsonLines) {
        *error =
            QStringLiteral("The configuration gives each board its own identity ([Unit]), which the line's "
                           "database hands out, and the job record \"%1\" is a file of JSON lines, which "
                           "cannot: record into an SQLite database (.db, .sqlite) or a postgresql:// server.")
                .arg(FileError::displayName(recordPath));
        return nullptr;
    }
    auto identities = std::unique_ptr<LineIdentities>(new LineIdentities(settings, recordPath));
    // Made without a parent, because Qt refuses to move an object that has one to another thread.
    identities->m_worker = new IdentityWorker(settings, *target, station);
    identities->m_worker->moveToThread(&identities->m_thread);
    // The worker must be deleted on its own thread, where its SQL connection was opened; Qt still
    // carries out deferred deletions when a thread finishes.
    connect(&identities->m_thread, &QThread::finished, identities->m_worker, &QObject::deleteLater);
    identities->m_thread.start();
    bool opened = false;
    IdentityWorker* worker = identities->m_worker;
    // The blocking call makes it sound to capture locals and the caller's pointers by reference,
    // for they outlive it. It would deadlock if it were made from the worker's own thread. The
    // database is opened over there because Qt allows a connection to be used just on the thread
    // that created it.
    QMetaObject::invokeMethod(
        worker, [&] { opened = worker->open(notice, error); }, Qt::BlockingQueuedConnection);
    // Returning drops the half-made object, and its destructor stops the thread and with it the
    // worker.
    if (!opened)
        return nullptr;
    return identities;
}

bool LineIdentities::serves(const UnitSettings& settings, const QString& recordPath) const
{
    // Paths are compared as text, so another spelling of the same database counts as a different
    // one.
    return recordPath == m_recordPath && settingsKey(settings) == m_settingsKey;
}

void LineIdentities::reserve(const Request& request, QObject* context,
                             std::function<void(const Answer&)> done)
{
    const quint64 ticket = m_nextTicket++;
    // The callback is stored under its ticket before the request is posted, and it stays on this
    // side; the worker carries the number alone.
    m_waiting.insert(ticket, {context, request.unitId, std::move(done)});
    IdentityWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [this, worker, request, ticket] {
            const Answer answer = worker->reserve(request);
            // Posted back to this object, so that onAnswer() runs on its thread, where m_waiting
            // may be touched.
            QMetaObject::invokeMethod(
                this, [this, ticket, answer] { onAnswer(ticket, answer); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void LineIdentities::onAnswer(quint64 ticket, const Answer& answer)
{
    // Taking the entry out means a callback runs at most once. The QPointer has become null if the
    // asker was destroyed meanwhile; then the callback is not run, and an identity that was
    // reserved for it is returned to the pool.
    const Waiting waiting = m_waiting.take(ticket);
    if (waiting.context)
        waiting.done(answer);
    else if (answer.identity)
        giveBack(waiting.unitId); // its port has gone
}

void LineIdentities::giveBack(const QString& unitId)
{
    // Goes through the same queue as the reservations, so a return posted after a reservation also
    // runs after it. Nobody waits for the outcome.
    IdentityWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, unitId] { worker->giveBack(unitId); }, Qt::QueuedConnection);
}
