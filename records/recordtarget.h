#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a job record path names ([Config] "JobRecord", quorvell-cli's
// --record), and so which back end keeps the records: a path ending in .db
// or .sqlite is an SQLite database, a postgresql:// (or postgres://) URL a
// PostgreSQL server, and any other path a file of JSON lines, as it always
// was.
enum class RecordBackend { JsonLines, Sqlite, Postgres };

// A PostgreSQL server as its URL names it, in libpq's terms. The password
// is never part of it: libpq takes it from its own sources (PGPASSWORD, the
// user's password file, a service file).
struct ServerAddress
{
    QString host;     // empty: libpq's default (PGHOST, the local socket)
    int port = -1;    // -1: libpq's default
    QString database; // empty: libpq's default
    QString user;     // empty: libpq's default
    // The URL's further parameters as libpq keywords ("sslmode=require",
    // "service=line3", "connect_timeout=5"), in the order given.
    QStringList options;
};

struct RecordTarget
{
    RecordBackend backend = RecordBackend::JsonLines;
    // As the operator gave it: the path, or the URL (which carries no
    // password). Messages name the target by it.
    QString text;
    ServerAddress server; // Postgres only
};

// The target that text names, or nullopt with *error, a sentence for the
// operator, for what can be told before any job: a URL of an unknown kind
// of server, a URL that carries a password (which says where a password
// belongs), an SQLite path whose folder does not exist. A JSON lines path is
// taken as it is: a file that cannot be written is told when a job ends, as
// it always was.
std::optional<RecordTarget> ParseRecordTarget(const QString& text, QString* error);

// Whether text starts like a URL: a scheme and "://".
bool LooksLikeUrl(const QString& text);

// Where a PostgreSQL password belongs, for the messages that need it.
QString PasswordSourcesText();
