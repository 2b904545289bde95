#pragma once

#include "records/recordtarget.h"

#include <QSqlDatabase>
#include <QString>

// One Qt SQL connection of the thread that opens it (Qt SQL's connections
// belong to one thread), under a name of its own, removed when it goes.
class SqlConnection
{
public:
    SqlConnection() = default;
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    QSqlDatabase& db() { return m_db; }
    bool isOpen() const { return m_db.isOpen(); }

    // An SQLite database at path, created when missing. A file that is not
    // an SQLite database, or one that SQLite finds damaged, is refused and
    // left as it is. The connection waits for other writers (other windows
    // and command lines of this PC) rather than fail at once, and commits
    // with full synchronous writes.
    bool openSqlite(const QString& path, QString* error);
    // Write-ahead logging, once the database's schema is known to be ours.
    bool useWriteAheadLog(QString* error);
    // The server, with the password from libpq's own sources. A server older
    // than MinimumServerVersion is refused.
    bool openPostgres(const ServerAddress& server, const QString& where, QString* error);
    void close();

private:
    bool add(const QString& driver, const QString& what, QString* error);

    QString m_name;
    QSqlDatabase m_db;
};

// The oldest PostgreSQL release that keeps the records (its identity
// columns, ON CONFLICT), as server_version_num gives it.
inline constexpr int MinimumServerVersion = 120000;

// The refusal of a server of the given server_version_num; empty when it
// is new enough.
QString OldServerRefusal(const QString& where, int serverVersionNum);
