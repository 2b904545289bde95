/*
 * Opens and closes one Qt SQL connection, to an SQLite file or a PostgreSQL server, and turns away
 * a database that cannot hold the records. Both openers go through add, which drops the connection
 * held before and registers a new one under a fresh name; they then set the options, open, and
 * probe the database with a query, closing again if that fails. A filled m_name marks a registered
 * connection, and close does nothing without it. useWriteAheadLog is a separate step on a
 * connection that is already open.
 */
#include "records/sqlconnection.h"

#include "platform/fileerror.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The first bytes of every SQLite database file.
constexpr char SqliteHeader[] = "SQLite format 3";

// How long a write waits for another process's write to end.
constexpr int BusyTimeoutMs = 10000;

// Qt keeps connections in one registry for the process, and adding a name a second time replaces
// the first connection. The atomic counter keeps names distinct across threads; nothing else
// depends on its order, so relaxed is enough.
QString connectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("quorvell-records-%1").arg(counter.fetchAndAddRelaxed(1));
}

QString shown(const QString& path)
{
    return QLatin1Char('"') + FileError::displayName(path) + QLatin1Char('"');
}

// What is already at path must be an SQLite database (or nothing yet).
bool checkExistingFile(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    if (!info.isFile()) {
        *error = QStringLiteral("The job record %1 is not a file; it is left as it is.").arg(shown(path));
        return false;
    }
    // SQLite takes a file of zero bytes for a new, empty database.
    if (info.size() == 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The job record %1 cannot be read: %2").arg(shown(path), file.errorString());
        return false;
    }
    // sizeof counts the closing NUL, so 15 characters and the NUL make the 16 bytes that are
    // compared. A shorter file gives fewer bytes and does not match.
    if (file.read(sizeof SqliteHeader) != QByteArray(SqliteHeader, sizeof SqliteHeader)) {
        *error = QStringLiteral("The job record %1 is not an SQLite database; it is left as it is. Give the "
                                "records a new file (.db or .sqlite), or a .jsonl file for JSON lines.")
                     .arg(shown(path));
        return false;
    }
    return true;
}

} // namespace

SqlConnection::~SqlConnection()
{
    close();
}

bool SqlConnection::add(const QString& driver, const QString& what, QString* error)
{
    // An object that is opened twice would otherwise leave its first name in Qt's registry.
    close();
    m_name = connectionName();
    m_db = QSqlDatabase::addDatabase(driver, m_name);
    if (m_db.isValid())
        return true;
    *error = QStringLiteral("Qt's %1 driver (%2) is not installed, so no records can be kept there.")
                 .arg(what, driver);
    // The name is registered even when the driver is missing, so it has to be removed again.
    close();
    return false;
}

void SqlConnection::close()
{
    if (m_name.isEmpty())
        return;
    if (m_db.isOpen())
        m_db.close();
    // removeDatabase expects that no handle to the connection is left, so the member gives up its
    // own first. Queries that callers made on db() must be gone by then too.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

bool SqlConnection::openSqlite(const QString& path, QString* error)
{
    // The file is checked before the driver is loaded, so SQLite does not get to open a file that
    // is refused.
    if (!checkExistingFile(path, error) || !add(QStringLiteral("QSQLITE"), QStringLiteral("SQLite"), error))
        return false;
    m_db.setDatabaseName(path);
    // Connect options count only when they are set before open.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!m_db.open()) {
        *error = QStringLiteral("The job record %1 cannot be opened: %2")
                     .arg(shown(path), m_db.lastError().text());
        close();
        return false;
    }
    // quick_check answers with the single row "ok" or with rows that describe the damage; the
    // first row becomes the verdict. When the query itself fails, its error text takes that place.
    QSqlQuery check(m_db);
    const bool checked = check.exec(QStringLiteral("PRAGMA quick_check")) && check.next();
    const QString verdict = checked ? check.value(0).toString() : check.lastError().text();
    check.finish();
    if (!checked || verdict != QLatin1String("ok")) {
        *error =
            QStringLiteral("The job record %1 is damaged (%2); it is left as it is and nothing is written "
                           "into it.")
                .arg(shown(path), verdict);
        close();
        return false;
    }
    // SQLite keeps this setting per connection, not in the file, so it is made at each opening.
    QSqlQuery synchronous(m_db);
    if (!synchronous.exec(QStringLiteral("PRAGMA synchronous = FULL"))) {
        *error = QStringLiteral("The job record %1 cannot be used: %2")
                     .arg(shown(path), synchronous.lastError().text());
        close();
        return false;
    }
    return true;
}

bool SqlConnection::useWriteAheadLog(QString* error)
{
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && query.next() &&
        query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
        return true;
    *error = QStringLiteral("The job record %1 cannot keep a write-ahead log: %2")
                 .arg(shown(m_db.databaseName()), query.lastError().text());
    return false;
}

bool SqlConnection::openPostgres(const ServerAddress& server, const QString& where, QString* error)
{
    if (!add(QStringLiteral("QPSQL"), QStringLiteral("PostgreSQL"), error))
        return false;
    // An empty host and a port of 0 are left unset, which leaves libpq its own defaults.
    if (!server.host.isEmpty())
        m_db.setHostName(server.host);
    if (server.port > 0)
        m_db.setPort(server.port);
    m_db.setDatabaseName(server.database);
    m_db.setUserName(server.user);
    // The two defaults are added only where no option starts with that key, so a configured
    // "connect_timeout=30" stands.
    QStringList options = server.options;
    // A server that does not answer is given up on soon; the units wait.
    if (options.filter(QRegularExpression(QStringLiteral("^connect_timeout="))).isEmpty())
        options << QStringLiteral("connect_timeout=5");
    if (options.filter(QRegularExpression(QStringLiteral("^application_name="))).isEmpty())
        options << QStringLiteral("application_name=quorvell");
    m_db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!m_db.open()) {
        *error = QStringLiteral("%1 cannot be reached: %2").arg(where, m_db.lastError().text().trimmed());
        close();
        return false;
    }
    QSqlQuery version(m_db);
    // A version that cannot be read counts as 0, which lies below the minimum and is refused like
    // an old server.
    const int number = version.exec(QStringLiteral("SHOW server_version_num")) && version.next()
                           ? version.value(0).toInt()
                           : 0;
    version.finish();
    const QString refusal = OldServerRefusal(where, number);
    if (!refusal.isEmpty()) {
        *error = refusal;
        close();
        return false;
    }
    return true;
}

QString OldServerRefusal(const QString& where, int serverVersionNum)
{
    if (serverVersionNum >= MinimumServerVersion)
        return QString();
    // Dividing by 10000 leaves the major version: 110022 is shown as 11, and the minimum of 120000
    // as 12.
    return QStringLiteral("%1 runs PostgreSQL %2, which is too old to keep the records; Quorvell needs "
                          "PostgreSQL %3 or later.")
        .arg(where)
        .arg(serverVersionNum / 10000)
        .arg(MinimumServerVersion / 10000);
}
