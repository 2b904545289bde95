/*
 * Builds a units row from a job's record and the station's identity, and carries such rows to JSON
 * and back. A row holds bare values without names: a value belongs to the UnitColumns entry at the
 * same position, and building, lookup by name and both JSON directions all rest on that order.
 * What is absent is a null of the column's type, kept apart from zero and from empty text. A row
 * without values is how UnitRowFromJson reports an object it cannot use.
 */
#include "records/unitrow.h"

#include "config/blockformat.h"
#include "config/configmodel.h"
#include "records/recordschema.h"

#include <QJsonValue>
#include <QSysInfo>

#include <cstring>

namespace {

// The time is converted before it is written, so 14:30:00.250 on a clock two hours ahead of UTC
// becomes 12:30:00.250Z.
QString utcText(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A null keeps a type, so that a binding still tells an integer from a text. Time and Uuid values
// travel as text and share its null.
QVariant nullOf(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Integer: return QVariant(QMetaType::fromType<qlonglong>());
    case ColumnKind::Real: return QVariant(QMetaType::fromType<double>());
    case ColumnKind::Text:
    case ColumnKind::Time:
    case ColumnKind::Uuid: break;
    }
    return QVariant(QMetaType::fromType<QString>());
}

QVariant text(const QString& value)
{
    return QVariant(value);
}

// An empty text becomes a null here, whereas text() keeps it as an empty string. The choice
// between the two for each column is made in MakeUnitRow.
QVariant textOrNull(const QString& value)
{
    return value.isEmpty() ? nullOf(ColumnKind::Text) : QVariant(value);
}

QVariant integer(std::int64_t value)
{
    return QVariant(qlonglong(value));
}

// Presence decides, not the value: an optional that holds 0 gives 0, an empty one gives a null.
template <typename T> QVariant integerOrNull(const std::optional<T>& value)
{
    return value ? integer(std::int64_t(*value)) : nullOf(ColumnKind::Integer);
}

} // namespace

StationIdentity StationIdentityOf(const ConfigModel& config)
{
    StationIdentity identity;
    identity.station = config.stationSetting();
    if (identity.station.isEmpty())
        identity.station = QSysInfo::machineHostName();
    identity.programVersion = QStringLiteral(QUORVELL_VERSION);
    const QByteArray& configText = config.ini().text();
    identity.configCrc32 = ConfigBlock::Crc32(configText.constData(), std::size_t(configText.size()));
    return identity;
}

// Relies on MakeUnitRow putting the unit's id first.
QString UnitRow::unitId() const
{
    return values.empty() ? QString() : values.front().toString();
}

QString UnitRow::text(const char* column) const
{
    const std::span<const UnitColumn> columns = UnitColumns();
    // The loop is bounded by both sizes, so a row without values gives an empty text, as an
    // unknown column name does.
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
        if (std::strcmp(columns[i].name, column) == 0)
            return values[i].toString();
    }
    return QString();
}

UnitRow MakeUnitRow(const JobRecord& record, const StationIdentity& station)
{
    // These flags make nulls go together: without a file name, the file's size, checksum and
    // whole-image fields are null whatever the record holds in them.
    const bool hasFile = !record.fileName.isEmpty();
    const bool wholeImage = hasFile && record.wholeImageOffset.has_value();
    const bool download = record.mode == QLatin1String("download");
    UnitRow row;
    // The order must be that of UnitColumns, so a new column needs its value at the same place
    // here. The CRC is padded to eight upper-case hex digits (0x1A2B gives 00001A2B), the offset
    // from UTC is in minutes (7200 seconds give 120), and the duration is in seconds (12345 ms
    // give 12.345).
    row.values = {
        text(record.unitId),
        text(station.station),
        text(record.host),
        text(station.programVersion),
        text(QStringLiteral("%1").arg(station.configCrc32, 8, 16, QLatin1Char('0')).toUpper()),
        text(utcText(record.start)),
        text(utcText(record.end)),
        integer(record.start.toLocalTime().offsetFromUtc() / 60),
        QVariant(double(record.start.msecsTo(record.end)) / 1000.0),
        text(record.portName),
        text(record.device),
        textOrNull(record.byIdName),
        text(record.chip),
        text(record.xtal),
        text(record.flashIf),
        text(record.memType),
        text(record.memSize),
        text(record.sdramMode),
        text(record.mode),
        text(record.sectionName),
        integer(record.sectionStart),
        integer(record.sectionSize),
        textOrNull(record.fileName),
        hasFile ? integerOrNull(record.fileSize) : nullOf(ColumnKind::Integer),
        hasFile ? textOrNull(record.fileSha256) : nullOf(ColumnKind::Text),
        wholeImage ? integerOrNull(record.wholeImageOffset) : nullOf(ColumnKind::Integer),
        wholeImage ? integer(record.wholeImageFileSize) : nullOf(ColumnKind::Integer),
        // What the board's flash was sent: a download's image, a board's
        // own where it had its own identity.
        download && !record.board.imageSha256.isEmpty() ? text(record.board.imageSha256)
        : download && hasFile                           ? textOrNull(record.fileSha256)
                                                        : nullOf(ColumnKind::Text),
        integer(std::int64_t(record.wireBytesSent)),
        integer(std::int64_t(record.wireBytesReceived)),
        text(record.verify),
        text(record.status),
        record.stage ? text(QString(QLatin1Char(record.stage))) : nullOf(ColumnKind::Text),
        integer(record.exitCode),
        textOrNull(record.board.serial),
        textOrNull(record.board.mac),
        textOrNull(record.board.label),
        textOrNull(record.board.identityOutcome),
    };
    // This compares the counts, so two values in each other's place would pass; in a build without
    // assertions it does nothing.
    Q_ASSERT(row.values.size() == UnitColumns().size());
    return row;
}

QJsonObject UnitRowToJson(const UnitRow& row)
{
    QJsonObject object;
    const std::span<const UnitColumn> columns = UnitColumns();
    for (std::size_t i = 0; i < columns.size() && i < row.values.size(); ++i) {
        const QVariant& value = row.values[i];
        const QLatin1String name(columns[i].name);
        if (value.isNull())
            object.insert(name, QJsonValue(QJsonValue::Null));
        else if (columns[i].kind == ColumnKind::Integer)
            object.insert(name, QJsonValue(qint64(value.toLongLong())));
        else if (columns[i].kind == ColumnKind::Real)
            object.insert(name, value.toDouble());
        else
            object.insert(name, value.toString());
    }
    return object;
}

UnitRow UnitRowFromJson(const QJsonObject& object)
{
    UnitRow row;
    // The walk follows the schema and not the object's keys, which puts each value at its column's
    // position and ignores keys that the schema does not know.
    for (const UnitColumn& column : UnitColumns()) {
        // A missing key reads as undefined. For a column that may not be empty, null and undefined
        // go on to the switch and fail its type tests.
        const QJsonValue value = object.value(QLatin1String(column.name));
        // A unit that an older program put into the outbox lacks the
        // columns added since, which may be empty.
        if ((value.isNull() || value.isUndefined()) && column.nullable) {
            row.values.push_back(nullOf(column.kind));
            continue;
        }
        switch (column.kind) {
        case ColumnKind::Integer:
        case ColumnKind::Real:
            // JSON has one kind of number, so isDouble holds for whole numbers too. The early
            // return drops the values gathered so far, so a caller does not get half a row.
            if (!value.isDouble())
                return UnitRow();
            row.values.push_back(column.kind == ColumnKind::Integer ? QVariant(qlonglong(value.toInteger()))
                                                                    : QVariant(value.toDouble()));
            break;
        case ColumnKind::Text:
        case ColumnKind::Time:
        case ColumnKind::Uuid:
            if (!value.isString())
                return UnitRow();
            row.values.push_back(value.toString());
            break;
        }
    }
    return row;
}
