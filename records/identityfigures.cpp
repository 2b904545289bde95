/*
 * Reads the line's pool figures and then its spoiled values with one query object, appending both
 * to the caller's lists. The rows are read by position into aggregates, so the column order of
 * each SELECT must match the member order in the header.
 */
#include "records/identityfigures.h"

#include "records/linedatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

bool ReadIdentityFigures(QSqlDatabase& db, const QString& where, IdentityFigures* figures, QString* error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Descending kind lists the serial pools before the MAC pools.
    if (!query.exec(
            QStringLiteral("SELECT pool, kind, series, first_text, last_text, issued, spoiled, reserved, "
                           "returned, values_left FROM identity_figures ORDER BY kind DESC, pool"))) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(where, query.lastError().text());
        return false;
    }
    while (query.next())
        figures->pools.push_back({query.value(0).toString(), query.value(1).toString(),
                                  query.value(2).toString(), query.value(3).toString(),
                                  query.value(4).toString(), query.value(5).toLongLong(),
                                  query.value(6).toLongLong(), query.value(7).toLongLong(),
                                  query.value(8).toLongLong(), query.value(9).toLongLong()});
    // Executing again drops the first result, so the pools must have been read out by now. If this
    // fails, those already added stay in *figures.
    if (!query.exec(
            QStringLiteral("SELECT pool, kind, text, label, station, unit_id, changed_at FROM identities "
                           "WHERE state = 'spoiled' ORDER BY changed_at, id"))) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(where, query.lastError().text());
        return false;
    }
    while (query.next()) {
        figures->spoiled.push_back({query.value(0).toString(), query.value(1).toString(),
                                    query.value(2).toString(), query.value(3).toString(),
                                    query.value(4).toString(), query.value(5).toString(),
                                    TimeText(query.value(6))});
    }
    return true;
}
