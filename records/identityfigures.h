#pragma once

#include <QString>

#include <vector>

class QSqlDatabase;

// What the line's identity pools have done (identitytables.h): per pool the
// values issued (their boards passed), spoiled (their boards may hold them;
// never issued again), reserved (a board's job holds them, or a station
// stopped in the middle of one), given back (issued again) and left; and
// every spoiled value, for the report that lists them.
struct PoolFigures
{
    QString pool; // its name: "serial QV{counter:6} 1-999999"
    QString kind; // "serial", "mac"
    QString series;
    QString firstText;
    QString lastText;
    qint64 issued = 0;
    qint64 spoiled = 0;
    qint64 reserved = 0;
    qint64 returned = 0;
    qint64 left = 0;
};

struct SpoiledValue
{
    QString pool;
    QString kind;
    QString text;
    QString label; // the board's, where it had one
    QString station;
    QString unitId; // the job that reserved it
    QString changedAt;
};

struct IdentityFigures
{
    std::vector<PoolFigures> pools;
    std::vector<SpoiledValue> spoiled; // oldest first
};

// The figures of the database's pools; false with *error naming where.
bool ReadIdentityFigures(QSqlDatabase& db, const QString& where, IdentityFigures* figures, QString* error);
