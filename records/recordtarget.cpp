/*
 * Tells which back end a job record path means, from the text alone apart from one look at an
 * SQLite file's folder. ParseRecordTarget asks first whether the text is a URL and only then goes
 * by its ending, so a URL ending in .db is never taken for a file. PostgreSQL URLs are split into
 * libpq's terms once the password check has passed. A refusal gives nullopt and fills *error.
 */
#include "records/recordtarget.h"

#include "platform/fileerror.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool isSqlitePath(const QString& path)
{
    return path.endsWith(QLatin1String(".db"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".sqlite"), Qt::CaseInsensitive);
}

// The URL without any password, as it may be shown.
QString shownUrl(const QUrl& url)
{
    QUrl shown = url;
    shown.setPassword(QString());
    QUrlQuery query(shown);
    // A query may name the parameter more than once, so every occurrence goes; the other
    // parameters stay.
    query.removeAllQueryItems(QStringLiteral("password"));
    shown.setQuery(query);
    return shown.toString(QUrl::RemovePassword);
}

std::optional<RecordTarget> serverTarget(const QString& text, QString* error)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        // The text itself may hold a password; only its scheme is shown.
        *error = QStringLiteral("The job record's server URL is not a valid URL (%1); it looks like "
                                "postgresql://user@host:5432/database.")
                     .arg(url.errorString().section(QLatin1Char(';'), 0, 0));
        return std::nullopt;
    }
    const QUrlQuery query(url);
    if (!url.password().isEmpty() || query.hasQueryItem(QStringLiteral("password"))) {
        *error = QStringLiteral("The job record's server URL %1 carries a password. A password never goes "
                                "into the configuration or onto a command line: %2")
                     .arg(quoted(shownUrl(url)), PasswordSourcesText());
        return std::nullopt;
    }
    RecordTarget target;
    target.backend = RecordBackend::Postgres;
    target.text = text;
    target.server.host = url.host();
    target.server.port = url.port(-1);
    // The path's leading slash is dropped: "/line" gives "line", and no path gives an empty name,
    // libpq's default.
    target.server.database = url.path().mid(1);
    target.server.user = url.userName();
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        target.server.options << key + QLatin1Char('=') + value;
    return target;
}

} // namespace

bool LooksLikeUrl(const QString& text)
{
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
    return url.match(text).hasMatch();
}

QString PasswordSourcesText()
{
    return QStringLiteral("give it in the PGPASSWORD variable, in the user's password file (~/.pgpass, on "
                          "Windows %APPDATA%\\postgresql\\pgpass.conf, or the file PGPASSFILE names), or in "
                          "a service file (service=NAME in the URL).");
}

std::optional<RecordTarget> ParseRecordTarget(const QString& text, QString* error)
{
    if (LooksLikeUrl(text)) {
        const QString scheme = text.section(QLatin1Char(':'), 0, 0).toLower();
        if (scheme == QLatin1String("postgresql") || scheme == QLatin1String("postgres"))
            return serverTarget(text, error);
        *error = QStringLiteral("The job record %1:// names no kind of record that Quorvell keeps: give a "
                                "file (.jsonl for JSON lines, .db or .sqlite for SQLite) or a "
                                "postgresql:// URL.")
                     .arg(scheme);
        return std::nullopt;
    }
    RecordTarget target;
    target.text = text;
    // The back end is still RecordTarget's default, JsonLines, and nothing on disk has been looked
    // at.
    if (!isSqlitePath(text))
        return target;
    target.backend = RecordBackend::Sqlite;
    // A relative path is taken from the working directory: jobs.db asks for that directory itself.
    // The file need not exist yet.
    const QFileInfo folder(QFileInfo(text).absolutePath());
    if (!folder.isDir()) {
        *error = QStringLiteral("The folder of the job record %1 does not exist.")
                     .arg(quoted(FileError::displayName(text)));
        return std::nullopt;
    }
    return target;
}
