#pragma once

#include <QString>

// A real PostgreSQL server for the tests that need one: Debian's postgresql
// package, a cluster of this test process in a temporary folder, started by
// scripts/pg-test-server.sh (as an unprivileged user when the tests run as
// root), on 127.0.0.1, and removed when the process ends. The role
// "quorvell" authenticates with a password that PGPASSWORD carries, in this
// process and in the programs it starts.
class PostgresServer
{
public:
    // The server of this process, started on first use; null when it cannot
    // be had, with why in *reason (no server programs installed, or a start
    // that failed).
    static PostgresServer* shared(QString* reason);

    int port() const { return m_port; }
    QString password() const { return m_password; }

    // A new, empty database; its URL (without a password).
    QString createDatabase();
    QString urlOf(const QString& database) const;

    // Stops the server (keeping its data) and starts it again on its port,
    // as a server that goes away and comes back.
    bool stop();
    bool start();

private:
    bool run(const char* command, QString* output = nullptr) const;

    QString m_dir;
    int m_port = 0;
    QString m_password;
    int m_databases = 0;
};

// Skips the test, saying why, where no PostgreSQL server can be had;
// otherwise server names it.
#define QUORVELL_REQUIRE_POSTGRES(server)                                                                    \
    QString postgresReason;                                                                                  \
    PostgresServer* server = PostgresServer::shared(&postgresReason);                                        \
    if (!server)                                                                                             \
    GTEST_SKIP() << postgresReason.toStdString()
