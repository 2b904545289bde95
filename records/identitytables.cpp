#include "records/identitytables.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// Per pool: the values in each state, and those left in its range (every
// value of its series in the range that no job holds, has or spoiled,
// whichever pool issued it).
QString figuresView()
{
    const auto count = [](const char* state) {
        return QStringLiteral("(SELECT COUNT(*) FROM identities i WHERE i.pool = p.name AND i.state = '%1')")
            .arg(QLatin1String(state));
    };
    return QStringLiteral(
               "CREATE VIEW identity_figures AS\n"
               "SELECT p.name AS pool, p.kind, p.series, p.first_value, p.last_value, p.first_text,\n"
               "  p.last_text, %1 AS issued, %2 AS spoiled, %3 AS reserved, %4 AS returned,\n"
               "  p.last_value - p.first_value + 1 - (SELECT COUNT(*) FROM identities i\n"
               "    WHERE i.kind = p.kind AND i.series = p.series AND i.state <> 'returned'\n"
               "      AND i.value BETWEEN p.first_value AND p.last_value) AS values_left\n"
               "FROM identity_pools p")
        .arg(count("committed"), count("spoiled"), count("reserved"), count("returned"));
}

} // namespace

QStringList IdentityTableStatements(SqlDialect dialect)
{
    const QString integer = ColumnType(ColumnKind::Integer, dialect);
    const QString time = ColumnType(ColumnKind::Time, dialect);
    const QString now = NowExpression(dialect);
    return {
        QStringLiteral("CREATE TABLE identity_pools (\n"
                       "  name TEXT PRIMARY KEY,\n"
                       "  kind TEXT NOT NULL CHECK (kind IN ('serial', 'mac')),\n"
                       "  series TEXT NOT NULL,\n"
                       "  first_value %1 NOT NULL,\n"
                       "  last_value %1 NOT NULL,\n"
                       "  first_text TEXT NOT NULL,\n"
                       "  last_text TEXT NOT NULL,\n"
                       "  created_at %2 NOT NULL DEFAULT %3)")
            .arg(integer, time, now),
        QStringLiteral("CREATE TABLE identities (\n"
                       "  %1,\n"
                       "  pool TEXT NOT NULL,\n"
                       "  kind TEXT NOT NULL CHECK (kind IN ('serial', 'mac')),\n"
                       "  series TEXT NOT NULL,\n"
                       "  value %2 NOT NULL,\n"
                       "  text TEXT NOT NULL,\n"
                       "  state TEXT NOT NULL CHECK (state IN ('reserved', 'committed', 'spoiled', "
                       "'returned')),\n"
                       "  unit_id %3 NOT NULL,\n"
                       "  label TEXT,\n"
                       "  station TEXT NOT NULL,\n"
                       "  host TEXT NOT NULL,\n"
                       "  holder TEXT NOT NULL,\n"
                       "  reserved_at %4 NOT NULL DEFAULT %5,\n"
                       "  changed_at %4 NOT NULL DEFAULT %5,\n"
                       "  CONSTRAINT identities_value_key UNIQUE (kind, series, value),\n"
                       "  CONSTRAINT identities_text_key UNIQUE (kind, text))")
            .arg(IdColumn(dialect), integer, ColumnType(ColumnKind::Uuid, dialect), time, now),
        QStringLiteral("CREATE INDEX identities_unit ON identities (unit_id)"),
        QStringLiteral("CREATE INDEX identities_label ON identities (label)"),
        QStringLiteral("CREATE INDEX identities_free ON identities (kind, series, state, value)"),
        QStringLiteral("CREATE INDEX identities_holder ON identities (host, state, holder)"),
        figuresView(),
    };
}

bool ApplyIdentityOutcome(QSqlDatabase& db, SqlDialect dialect, const QString& unitId, const QString& outcome,
                          const QString& label, QString* error)
{
    if (outcome.isEmpty())
        return true;
    const QString now = NowExpression(dialect);
    QStringList statements;
    if (outcome == QLatin1String(IdentityOutcome::Committed)) {
        // A value spoiled meanwhile (the station's restart rule) is the
        // board's all the same: the board passed with it.
        statements << QStringLiteral("UPDATE identities SET state = 'committed', changed_at = %1 "
                                     "WHERE unit_id = ? AND state IN ('reserved', 'spoiled')")
                          .arg(now);
        if (!label.isEmpty())
            statements << QStringLiteral("UPDATE identities SET state = 'committed', changed_at = %1 "
                                         "WHERE label = ? AND state = 'spoiled'")
                              .arg(now);
    } else if (outcome == QLatin1String(IdentityOutcome::Spoiled)) {
        statements << QStringLiteral("UPDATE identities SET state = 'spoiled', changed_at = %1 "
                                     "WHERE unit_id = ? AND state = 'reserved'")
                          .arg(now);
    } else if (outcome == QLatin1String(IdentityOutcome::Returned)) {
        statements << QStringLiteral(
                          "UPDATE identities SET state = 'returned', label = NULL, changed_at = %1 "
                          "WHERE unit_id = ? AND state IN ('reserved', 'spoiled')")
                          .arg(now);
    } else {
        *error = QStringLiteral("A record names an identity outcome this program does not know (%1).")
                     .arg(outcome);
        return false;
    }
    for (int i = 0; i < statements.size(); ++i) {
        QSqlQuery query(db);
        query.prepare(statements[i]);
        query.addBindValue(i == 0 ? unitId : label);
        if (!query.exec()) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}
