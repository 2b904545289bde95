#pragma once

// Records and databases for the record store's tests: finished jobs as the
// station would hand them over, and the rows a database holds.

#include "job/jobrecord.h"
#include "records/sqlconnection.h"
#include "records/unitrow.h"
#include "support/samplerecord.h"
#include "support/testfiles.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <vector>

// A finished download on port COM<port>: passed (exit code 0) or failed
// with the given code in stage 'N'.
inline JobRecord finishedJob(int port, int exitCode = 0, int second = 0)
{
    JobRecord record = SampleJobRecord(port);
    record.unitId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.start = QDateTime(QDate(2026, 12, 15), QTime(9, 30, second, 250), Qt::UTC);
    record.end = record.start.addMSecs(12500);
    record.fileName = QStringLiteral("firmware ü.bin");
    record.verify = exitCode == 0 ? QStringLiteral("passed") : QStringLiteral("off");
    record.status =
        exitCode == 0 ? QStringLiteral("Mission completed") : QStringLiteral("Decompress file error");
    record.stage = exitCode == 0 ? 'O' : 'N';
    record.exitCode = exitCode;
    return record;
}

inline StationIdentity testStation(const QString& name = QStringLiteral("station-3"))
{
    return {name, QStringLiteral("1.0.0.0"), 0x1A2B3C4D};
}

// Every row of a query's result, column name to value.
inline std::vector<QVariantMap> rowsOf(QSqlDatabase& db, const QString& statement)
{
    std::vector<QVariantMap> rows;
    QSqlQuery query(db);
    if (!query.exec(statement))
        return rows;
    while (query.next()) {
        QVariantMap row;
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i), query.value(i));
        rows.push_back(row);
    }
    return rows;
}

// The unit ids of a database's units, in the order they arrived.
inline QStringList unitIdsOf(QSqlDatabase& db)
{
    QStringList ids;
    for (const QVariantMap& row : rowsOf(db, QStringLiteral("SELECT unit_id FROM units ORDER BY id")))
        ids << row.value(QStringLiteral("unit_id")).toString();
    return ids;
}
