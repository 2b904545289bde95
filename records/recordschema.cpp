/*
 * Describes the records' tables once for two SQL dialects and brings a database up to the current
 * version. The column table drives the CREATE, ALTER and INSERT statements as well as the final
 * check, so they cannot drift apart. PrepareSchema() reads the version, takes a lock if there is
 * work, reads the version again, and lets SchemaWork apply each missing step and commit. Whatever
 * the version was, it ends by checking that the columns are present. Text goes into *error at the
 * point of failure, and the callers above just pass false on.
 */
#include "records/recordschema.h"

#include "records/identitytables.h"
#include "records/recordviews.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

// The order matters twice: values are bound to the INSERT by position, and the first
// ColumnsOfVersion1 entries are what version 1 creates. A new column belongs at the end, with a
// schema version of its own. It should be nullable, as the last four are, because ALTER TABLE
// cannot add a NOT NULL column without a default to a table that holds rows.
constexpr UnitColumn Columns[] = {
    {"unit_id", ColumnKind::Uuid, false},
    {"station", ColumnKind::Text, false},
    {"host", ColumnKind::Text, false},
    {"program_version", ColumnKind::Text, false},
    {"config_crc32", ColumnKind::Text, false},
    {"started_at", ColumnKind::Time, false},
    {"ended_at", ColumnKind::Time, false},
    {"utc_offset_minutes", ColumnKind::Integer, false},
    {"duration_seconds", ColumnKind::Real, false},
    {"port_name", ColumnKind::Text, false},
    {"device", ColumnKind::Text, false},
    {"by_id", ColumnKind::Text, true},
    {"chip", ColumnKind::Text, false},
    {"xtal", ColumnKind::Text, false},
    {"flash_if", ColumnKind::Text, false},
    {"mem_type", ColumnKind::Text, false},
    {"mem_size", ColumnKind::Text, false},
    {"sdram_mode", ColumnKind::Text, false},
    {"mode", ColumnKind::Text, false},
    {"section_name", ColumnKind::Text, false},
    {"section_start", ColumnKind::Integer, false},
    {"section_size", ColumnKind::Integer, false},
    {"file_name", ColumnKind::Text, true},
    {"file_size", ColumnKind::Integer, true},
    {"file_sha256", ColumnKind::Text, true},
    {"whole_image_offset", ColumnKind::Integer, true},
    {"whole_image_file_size", ColumnKind::Integer, true},
    {"image_sha256", ColumnKind::Text, true},
    {"wire_bytes_sent", ColumnKind::Integer, false},
    {"wire_bytes_received", ColumnKind::Integer, false},
    {"verify", ColumnKind::Text, false},
    {"status", ColumnKind::Text, false},
    {"stage", ColumnKind::Text, true},
    {"exit_code", ColumnKind::Integer, false},
    // Since version 2: the board's own identity and its label.
    {"serial", ColumnKind::Text, true},
    {"mac", ColumnKind::Text, true},
    {"label", ColumnKind::Text, true},
    {"identity_outcome", ColumnKind::Text, true},
};

// How many of the columns version 1 made; the rest came with version 2.
constexpr std::size_t ColumnsOfVersion1 = 34;
// 34 columns and the 4 added later make 38. Adding one to the array without deciding which version
// creates it stops the build here.
static_assert(std::size(Columns) == ColumnsOfVersion1 + 4);

// Serialises the schema's creation between stations that start at once
// on one server (an arbitrary number, Quorvell's own).
constexpr char PostgresSchemaLock[] = "SELECT pg_advisory_xact_lock(7136251049)";

} // namespace

QString ColumnType(ColumnKind kind, SqlDialect dialect)
{
    // SQLite has no types of its own for times and UUIDs, so both are kept as text there.
    const bool postgres = dialect == SqlDialect::Postgres;
    switch (kind) {
    case ColumnKind::Text: return QStringLiteral("TEXT");
    case ColumnKind::Integer: return postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    case ColumnKind::Real: return postgres ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
    case ColumnKind::Time: return postgres ? QStringLiteral("TIMESTAMPTZ") : QStringLiteral("TEXT");
    case ColumnKind::Uuid: return postgres ? QStringLiteral("UUID") : QStringLiteral("TEXT");
    }
    // Not reached for the kinds listed above; it gives the function a value on every path.
    return QStringLiteral("TEXT");
}

QString NowExpression(SqlDialect dialect)
{
    // SQLite demands the parentheses around an expression used as a DEFAULT. Its result is UTC
    // text of fixed width with milliseconds, so comparing two such strings compares the times. On
    // PostgreSQL now() is the start of the transaction, so rows written in one transaction share
    // it.
    return dialect == SqlDialect::Postgres ? QStringLiteral("now()")
                                           : QStringLiteral("(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
}

QString IdColumn(SqlDialect dialect)
{
    // Both forms number rows upwards and do not hand a deleted row's number out again. GENERATED
    // ALWAYS also makes PostgreSQL reject an INSERT that supplies an ordinary id value itself.
    return dialect == SqlDialect::Postgres
               ? QStringLiteral("id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY")
               : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
}

namespace {

QString columnDefinition(const UnitColumn& column, SqlDialect dialect)
{
    // A nullable text column gives "by_id TEXT"; one that is not gives "unit_id UUID NOT NULL" on
    // PostgreSQL and "unit_id TEXT NOT NULL" on SQLite.
    return QStringLiteral("%1 %2%3").arg(QLatin1String(column.name), ColumnType(column.kind, dialect),
                                         column.nullable ? QString() : QStringLiteral(" NOT NULL"));
}

// The units table as version 1 made it; version 2 adds its columns.
QString unitsTable(SqlDialect dialect)
{
    QStringList lines;
    lines << IdColumn(dialect);
    // Stops at version 1's columns even for a new database, which then gets the others from the
    // next step. New and migrated databases therefore go through the same statements.
    for (const UnitColumn& column : std::span(Columns).first(ColumnsOfVersion1))
        lines << columnDefinition(column, dialect);
    // Not among Columns, so the INSERT leaves it out and the database fills in the time of
    // arrival.
    lines << QStringLiteral("recorded_at %1 NOT NULL DEFAULT %2")
                 .arg(ColumnType(ColumnKind::Time, dialect), NowExpression(dialect));
    // InsertUnitStatement() depends on this constraint: ON CONFLICT (unit_id) needs a unique key
    // on that column.
    lines << QStringLiteral("CONSTRAINT units_unit_id_key UNIQUE (unit_id)");
    return QStringLiteral("CREATE TABLE units (\n  %1)").arg(lines.join(QStringLiteral(",\n  ")));
}

// Version 2: every board's own identity. The units table records what a
// board's image carried (serial, MAC address, label) and what became of
// the values; the identity pools hold every value ever issued, once each.
QStringList identityMigration(SqlDialect dialect)
{
    QStringList statements;
    // Skips the first 34 entries and adds the rest one statement at a time, since SQLite's ALTER
    // TABLE takes one column each. The indexes follow because they name these columns.
    for (const UnitColumn& column : std::span(Columns).subspan(ColumnsOfVersion1))
        statements
            << QStringLiteral("ALTER TABLE units ADD COLUMN %1").arg(columnDefinition(column, dialect));
    statements << QStringLiteral("CREATE INDEX units_serial ON units (serial)")
               << QStringLiteral("CREATE INDEX units_mac ON units (mac)")
               << QStringLiteral("CREATE INDEX units_label ON units (label)");
    statements << IdentityTableStatements(dialect);
    return statements;
}

// The statements that take a database from version i to i + 1.
QStringList migration(int from, SqlDialect dialect)
{
    if (from == 1)
        return identityMigration(dialect);
    // A version without a step gives no statements, yet migrate() would still record it as
    // applied. Raising SchemaVersion therefore needs a branch here as well.
    if (from != 0)
        return {};
    QStringList statements{
        unitsTable(dialect),
        QStringLiteral("CREATE INDEX units_started_at ON units (started_at)"),
        QStringLiteral("CREATE INDEX units_station ON units (station, started_at)"),
        QStringLiteral("CREATE INDEX units_port ON units (station, port_name, started_at)"),
        QStringLiteral("CREATE TABLE shifts (name TEXT PRIMARY KEY, starts_at %1 NOT NULL)")
            .arg(dialect == SqlDialect::Postgres ? QStringLiteral("TIME") : QStringLiteral("TEXT")),
    };
    // The views come last, after the tables that this step creates.
    statements << ReportViewStatements(dialect);
    return statements;
}

// One run of PrepareSchema(): the steps share its connection, dialect and error pointer, all of
// which must outlive this object. The methods that can fail leave their sentence in *error and
// return false, or -1 from version(), so a caller can stop at once without adding to it.
class SchemaWork
{
public:
    SchemaWork(QSqlDatabase& db, SqlDialect dialect, const QString& where, QString* error)
        : m_db(db), m_dialect(dialect), m_where(where), m_error(error)
    {
    }

    // For statements whose rows do not matter; a failure is worded with the database's name and
    // the driver's text.
    bool exec(const QString& statement)
    {
        QSqlQuery query(m_db);
        if (query.exec(statement))
            return true;
        return fail(QStringLiteral("%1 cannot be prepared for the records: %2")
                        .arg(m_where, query.lastError().text()));
    }

    bool fail(const QString& text)
    {
        *m_error = text;
        return false;
    }

    // The newest version applied; 0 for a database without the table, -1 on
    // failure.
    int version()
    {
        QSqlQuery query(m_db);
        const QString exists =
            m_dialect == SqlDialect::Postgres
                // Read from the catalog's table, which each statement sees
                // afresh: a name lookup such as to_regclass() may still miss
                // a table that a station that held the lock before created.
                ? QStringLiteral("SELECT COUNT(*) > 0 FROM pg_catalog.pg_tables WHERE schemaname = "
                                 "current_schema() AND tablename = 'schema_version'")
                : QStringLiteral(
                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
        if (!query.exec(exists) || !query.next())
            return readFailed(query);
        // Asking whether the table exists first keeps a new database from being an error. On
        // PostgreSQL a failed SELECT would also abort the transaction that this may run in.
        if (!query.value(0).toBool())
            return 0;
        if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next())
            return readFailed(query);
        // MAX over an empty table is NULL, which toInt() turns into 0, the same as a database
        // without the table.
        return query.value(0).toInt();
    }

    bool refuseNewer(int found)
    {
        return fail(QStringLiteral("%1 has the records' schema version %2, which is newer than this program "
                                   "knows (%3); nothing is written into it. Record with a newer Quorvell, or "
                                   "into another database.")
                        .arg(m_where)
                        .arg(found)
                        .arg(SchemaVersion));
    }

    bool begin()
    {
        // SQLite's plain BEGIN would take no write lock until the first write, and two stations
        // could both read the old version. IMMEDIATE takes it now.
        if (m_dialect == SqlDialect::Sqlite)
            return exec(QStringLiteral("BEGIN IMMEDIATE"));
        // The advisory lock belongs to the transaction, so COMMIT or ROLLBACK releases it and no
        // unlock is needed. A second station waits here until the first has finished.
        return exec(QStringLiteral("BEGIN")) && exec(QLatin1String(PostgresSchemaLock));
    }

    // The result is ignored, so that *error keeps the failure that led here.
    void rollback() { QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK")); }

    // Must run between begin() and its own COMMIT. Both databases can roll back table changes, so
    // a failure halfway leaves no partial version once PrepareSchema() has rolled back.
    bool migrate(int from)
    {
        if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
                                 "applied_at %1 NOT NULL DEFAULT %2, program_version TEXT NOT NULL)")
                      .arg(ColumnType(ColumnKind::Time, m_dialect), NowExpression(m_dialect))))
            return false;
        // From 0 this runs the steps 0 to 1 and 1 to 2 and records versions 1 and 2; from 1 it
        // runs the second step and records 2.
        for (int version = from; version < SchemaVersion; ++version) {
            for (const QString& statement : migration(version, m_dialect)) {
                if (!exec(statement))
                    return false;
            }
            QSqlQuery record(m_db);
            record.prepare(
                QStringLiteral("INSERT INTO schema_version (version, program_version) VALUES (?, ?)"));
            // The step from version i leaves the database at i + 1, and that is the number
            // version() will find as the maximum.
            record.addBindValue(version + 1);
            record.addBindValue(QStringLiteral(QUORVELL_VERSION));
            if (!record.exec())
                return fail(QStringLiteral("%1 cannot be prepared for the records: %2")
                                .arg(m_where, record.lastError().text()));
        }
        // A single commit for all steps: other stations see the old schema or the finished one,
        // nothing between.
        return exec(QStringLiteral("COMMIT"));
    }

    // Every column that a record fills is still there.
    bool checkColumns()
    {
        QSqlQuery query(m_db);
        const QString statement =
            m_dialect == SqlDialect::Postgres
                ? QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_schema = "
                                 "current_schema() AND table_name = 'units'")
                : QStringLiteral("SELECT name FROM pragma_table_info('units')");
        if (!query.exec(statement))
            return readFailed(query) == 0;
        QStringList present;
        while (query.next())
            present << query.value(0).toString();
        QStringList missing;
        // Names alone are compared. Extra columns and changed types pass, and a units table that
        // is gone altogether gives no rows, so that each column is reported as missing.
        for (const UnitColumn& column : Columns) {
            if (!present.contains(QLatin1String(column.name)))
                missing << QLatin1String(column.name);
        }
        if (missing.isEmpty())
            return true;
        return fail(QStringLiteral("The table \"units\" in %1 has been altered by someone else: it lacks %2. "
                                   "Nothing is written into it; restore the table, or record into another "
                                   "database.")
                        .arg(m_where, missing.join(QStringLiteral(", "))));
    }

private:
    // Returns the -1 that version() promises for a failure.
    int readFailed(const QSqlQuery& query)
    {
        fail(QStringLiteral("%1 cannot be read: %2").arg(m_where, query.lastError().text()));
        return -1;
    }

    QSqlDatabase& m_db;
    SqlDialect m_dialect;
    QString m_where;
    QString* m_error;
};

} // namespace

std::span<const UnitColumn> UnitColumns()
{
    // The span refers to a constant array that lives as long as the program, so callers may keep
    // it.
    return Columns;
}

bool PrepareSchema(QSqlDatabase& db, SqlDialect dialect, const QString& where, QString* error)
{
    SchemaWork work(db, dialect, where, error);
    // Looked at before anything is written, so that a database of a newer
    // version stays as it is.
    int version = work.version();
    if (version < 0)
        return false;
    if (version > SchemaVersion)
        return work.refuseNewer(version);
    // A database that is already current skips the lock and the transaction, so an ordinary start
    // writes nothing.
    if (version < SchemaVersion) {
        if (!work.begin())
            return false;
        // Another station may have prepared it meanwhile; then there is
        // nothing to create (nor a server's notice that it exists).
        version = work.version();
        // Four outcomes of the second look: -1 fails at once, a newer version is refused, a
        // current one just ends the transaction, and an older one is migrated from the version
        // read under the lock, not from the one read before it.
        const bool done = version >= 0 && (version > SchemaVersion    ? work.refuseNewer(version)
                                           : version == SchemaVersion ? work.exec(QStringLiteral("COMMIT"))
                                                                      : work.migrate(version));
        if (!done) {
            // Ends the transaction in each failing case, which also lets go of the lock that other
            // stations may be waiting for.
            work.rollback();
            return false;
        }
    }
    // Checked even when nothing was migrated, since a table can have been altered after its
    // version was recorded.
    return work.checkColumns();
}

QString InsertUnitStatement()
{
    QStringList names;
    QStringList marks;
    // Names and marks grow together, one mark per column, so the nth bound value lands in the nth
    // entry of Columns.
    for (const UnitColumn& column : Columns) {
        names << QLatin1String(column.name);
        marks << QStringLiteral("?");
    }
    // A unit_id that is already there inserts no row and raises no error, so sending the same unit
    // again after a lost reply does no harm. Other violations, such as NULL in a NOT NULL column,
    // still fail.
    return QStringLiteral("INSERT INTO units (%1) VALUES (%2) ON CONFLICT (unit_id) DO NOTHING")
        .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}
