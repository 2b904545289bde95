#pragma once

#include "job/jobrecord.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

class ConfigModel;

// Who records: the station's name ([Config] "Station", default this host's
// name), the program's version and the configuration's CRC-32, the same
// for every board of a run.
struct StationIdentity
{
    QString station;
    QString programVersion;
    std::uint32_t configCrc32 = 0;
};

// The identity of a station that runs on config: its "Station" (or the host
// name), this build's version, the CRC-32 of the configuration text (the
// configuration block's own checksum).
StationIdentity StationIdentityOf(const ConfigModel& config);

// One board's row of the units table: the record's fields and the
// station's identity, as column values in the schema's column order
// (recordschema.h). Texts, 64-bit integers, reals and nulls only, so that
// the same values bind on SQLite and PostgreSQL and pass through the outbox
// as JSON unchanged.
struct UnitRow
{
    std::vector<QVariant> values; // one per UnitColumns entry
    QString unitId() const;
    // The value of a column by its name, as text (empty for a null).
    QString text(const char* column) const;
};

UnitRow MakeUnitRow(const JobRecord& record, const StationIdentity& station);

// The row as one JSON object (column name to value) and back, as the
// outbox keeps it. FromJson gives an empty row when the object lacks a
// column that may not be empty or holds a value of the wrong kind; a
// missing column that may be empty (one added since an older program put
// the unit into the outbox) is empty.
QJsonObject UnitRowToJson(const UnitRow& row);
UnitRow UnitRowFromJson(const QJsonObject& object);
