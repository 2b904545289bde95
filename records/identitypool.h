#pragma once

#include "image/unitidentity.h"
#include "records/recordschema.h"
#include "records/unitrow.h"
#include "station/identitysource.h"

#include <QString>

#include <optional>
#include <vector>

class QSqlDatabase;

// One range of identities that a configuration names, as the line's
// database keeps it (identitytables.h): a serial template's counters from
// SerialFirst to SerialLast, or the MAC addresses from MacFirst to MacLast.
struct IdentityRange
{
    QString kind;   // "serial", "mac"
    QString series; // a serial's template; "mac" for every MAC address
    QString name;   // the pool's name: "serial QV{counter:6} 1-999999", "mac 02:..-02:.."
    qint64 first = 0;
    qint64 last = 0;
    QString firstText;
    QString lastText;
};

// The ranges of the settings (a serial range, a MAC range, or both), or
// nothing with *error when a counter is larger than the database keeps
// (a 64-bit signed number).
std::optional<std::vector<IdentityRange>> IdentityRangesOf(const UnitSettings& settings, QString* error);

// The values' text: the serial as the template formats it today, the MAC
// address as "02:00:5E:10:00:01".
QString IdentityText(const UnitSettings& settings, const IdentityRange& range, qint64 value);

// The identity pools of one database connection (a station's SQLite
// database, or the line's PostgreSQL server), for one configuration. Each
// reservation is one transaction, serialised with every other station's
// (SQLite's write lock; on PostgreSQL an advisory lock), and the unique
// constraints make a value issued twice impossible even so. A value is
// taken as the lowest one given back in the range, else the one after the
// highest issued in it; a range is used up when neither is left, never
// wrapped. Used on one thread.
class IdentityPool
{
public:
    // where names the database in messages; station and host are recorded
    // with each value, and this process as its holder.
    IdentityPool(QSqlDatabase& db, SqlDialect dialect, const QString& where, const UnitSettings& settings,
                 const StationIdentity& station);

    // Before the first board: registers the configuration's ranges, spoils
    // what jobs of this host reserved and never finished (the station was
    // killed, or lost its power: their boards may hold the values), and
    // refuses a range that has no value left. *notice: what was spoiled,
    // a range that runs low; empty when neither.
    bool open(QString* notice, QString* error);

    IdentitySource::Answer reserve(const IdentitySource::Request& request);
    // What a job reserved and never sent goes back to its range.
    bool giveBack(const QString& unitId, QString* error);

private:
    struct Taken
    {
        qint64 value = 0;
        QString text;
        bool rework = false;
        qint64 left = 0; // values left in the range, at least
    };
    struct EarlierValue
    {
        QString kind;
        QString series;
        qint64 value = 0;
        QString text;
        QString state;
        QString station;
    };

    bool begin(QString* error);
    void rollback();
    bool commit(QString* error);
    bool spoilLeftovers(int* spoiled, QString* error);
    bool refuseUsedUpRanges(QString* notice, QString* error);
    std::optional<std::vector<EarlierValue>> earlierValues(const QString& label, QString* error);
    std::optional<Taken> take(const IdentityRange& range, const std::vector<EarlierValue>& earlier,
                              const IdentitySource::Request& request, IdentitySource::Answer* answer);
    std::optional<Taken> takeFresh(const IdentityRange& range, const IdentitySource::Request& request,
                                   IdentitySource::Answer* answer);
    bool leftInRange(const IdentityRange& range, qint64* left, QString* error);
    QString lowNotice(const IdentityRange& range, qint64 left) const;
    QString usedUpText(const IdentityRange& range) const;
    QString failure(const QString& why) const;

    QSqlDatabase& m_db;
    SqlDialect m_dialect;
    QString m_where;
    UnitSettings m_settings;
    StationIdentity m_station;
    QString m_host;
    QString m_holder;
    std::vector<IdentityRange> m_ranges;
};
