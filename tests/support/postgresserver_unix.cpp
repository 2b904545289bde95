/*
 * Runs a helper script through the shell to start, stop and remove one PostgreSQL cluster per
 * process, and creates numbered databases in it over SQL. The first call of shared() makes the
 * folder, registers its removal at exit, starts the server and keeps its port and password; later
 * calls return that same server or the same failure. Failure reasons travel from run() to shared()
 * through a file-level string.
 */
#include "support/postgresserver.h"

#include "records/sqlconnection.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit status of pg-test-server.sh when no server programs are installed.
constexpr int NoServerPrograms = 77;

std::string shellQuoted(const QString& text)
{
    QString quoted = text;
    // A single quote cannot stand inside single quotes, so each one closes the text, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return "'" + quoted.toStdString() + "'";
}

std::string scriptPath()
{
    return QUORVELL_PG_TEST_SERVER;
}

std::unique_ptr<PostgresServer> instance;
QString instanceReason;
bool tried = false;
QString removeCommand;

void removeAtExit()
{
    if (!removeCommand.isEmpty()) [[maybe_unused]]
        const int status = std::system(removeCommand.toLocal8Bit().constData());
}

} // namespace

bool PostgresServer::run(const char* command, QString* output) const
{
    // Errors go to a file beside the folder, so that the pipe carries only the script's standard
    // output, from which shared() reads the port.
    const std::string line = shellQuoted(QString::fromStdString(scriptPath())) + " " + command + " " +
                             shellQuoted(m_dir) + " 2>" + shellQuoted(m_dir + QStringLiteral(".err"));
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return false;
    QByteArray bytes;
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        bytes.append(buffer, qsizetype(n));
    const int status = ::pclose(pipe);
    if (output)
        *output = QString::fromUtf8(bytes).trimmed();
    // Setting the reason here keeps shared() from replacing it with the general start failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == NoServerPrograms)
        instanceReason = QStringLiteral("No PostgreSQL server programs are installed (Debian's postgresql); "
                                        "the test needs a real server.");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PostgresServer* PostgresServer::shared(QString* reason)
{
    if (!tried) {
        // Set before the attempt, so that a failed start is not repeated for each test that asks.
        tried = true;
        auto server = std::make_unique<PostgresServer>();
        // Not in the test's own temporary folder: the server's user must
        // reach it.
        char folder[] = "/tmp/quorvell-pg-XXXXXX";
        if (!::mkdtemp(folder)) {
            instanceReason = QStringLiteral("No folder for the PostgreSQL server could be made.");
        } else {
            server->m_dir = QString::fromLocal8Bit(folder);
            // Kept outside the server object, which is destroyed when the start fails, and
            // registered before the start, so that a half-made cluster is removed too.
            removeCommand = QString::fromStdString(shellQuoted(QString::fromStdString(scriptPath())) +
                                                   " remove " + shellQuoted(server->m_dir));
            std::atexit(removeAtExit);
            QString port;
            if (server->run("start", &port)) {
                server->m_port = port.toInt();
                QFile password(server->m_dir + QStringLiteral("/password"));
                if (password.open(QIODevice::ReadOnly))
                    server->m_password = QString::fromUtf8(password.readAll()).trimmed();
                // The URLs carry no password; PostgreSQL's client library takes it from this
                // variable, which child processes inherit.
                qputenv("PGPASSWORD", server->m_password.toUtf8());
                instance = std::move(server);
            } else if (instanceReason.isEmpty()) {
                QFile err(server->m_dir + QStringLiteral(".err"));
                instanceReason =
                    QStringLiteral("The PostgreSQL server did not start: ") +
                    (err.open(QIODevice::ReadOnly) ? QString::fromUtf8(err.readAll()) : QString());
            }
        }
    }
    if (!instance && reason)
        *reason = instanceReason;
    return instance.get();
}

QString PostgresServer::urlOf(const QString& database) const
{
    return QStringLiteral("postgresql://quorvell@127.0.0.1:%1/%2").arg(m_port).arg(database);
}

QString PostgresServer::createDatabase()
{
    // The count rises even when creation fails, so names never repeat on this server: records_1,
    // then records_2.
    const QString name = QStringLiteral("records_%1").arg(++m_databases);
    ServerAddress address;
    address.host = QStringLiteral("127.0.0.1");
    address.port = m_port;
    // CREATE DATABASE needs a connection to a database that already exists.
    address.database = QStringLiteral("postgres");
    address.user = QStringLiteral("quorvell");
    SqlConnection connection;
    QString error;
    if (!connection.openPostgres(address, QStringLiteral("The test server"), &error))
        return QString();
    QSqlQuery query(connection.db());
    if (!query.exec(QStringLiteral("CREATE DATABASE %1").arg(name)))
        return QString();
    return urlOf(name);
}

bool PostgresServer::stop()
{
    return run("stop");
}

bool PostgresServer::start()
{
    // The port printed by the script is not read again: m_port and the URLs already given out stay
    // as they were.
    return run("start");
}
