#include "platform/portdirectory.h"

#include "platform/processidentity.h"
#include "platform/profilestore.h"
#include "platform/serialhardware.h"

#include <QFileInfo>
#include <QMutex>

namespace PortDirectory {
namespace {

const QString PortsSection = QStringLiteral("Ports");
const QString OwnersSection = QStringLiteral("PortOwners");

struct SchemeRange
{
    const char* prefix;
    unsigned firstNumber;
    bool fixedSlots; // devices exist whether or not a UART is behind them
};
constexpr SchemeRange Scheme[] = {
    {"/dev/ttyS", 1, true},
    {"/dev/ttyUSB", 33, false},
    {"/dev/ttyACM", 65, false},
};
constexpr unsigned DevicesPerRange = 32;

QMutex processMapMutex;
QMap<unsigned, QString>& processMap()
{
    static QMap<unsigned, QString> map;
    return map;
}

QString comName(unsigned portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

QString schemeDevice(unsigned portNumber)
{
    for (const SchemeRange& range : Scheme) {
        if (portNumber >= range.firstNumber && portNumber < range.firstNumber + DevicesPerRange)
            return QLatin1String(range.prefix) + QString::number(portNumber - range.firstNumber);
    }
    return QString();
}

// The override stored under key, or an empty text. An override whose owner
// no longer runs is removed on the way.
QString liveOverride(const QString& key)
{
    const QString device = ProfileStore::readText(PortsSection, key);
    const QString owner = ProfileStore::readText(OwnersSection, key);
    if (owner.isEmpty() || ProcessIdentity::isRunning(owner))
        return device;
    // Another board may have taken the number over just now; only the dead
    // owner's entries go.
    if (ProfileStore::readText(OwnersSection, key) == owner) {
        ProfileStore::remove(PortsSection, key);
        ProfileStore::remove(OwnersSection, key);
    }
    return QString();
}

QMap<unsigned, QString> profileOverrides()
{
    QMap<unsigned, QString> map;
    for (const QString& key : ProfileStore::keys(PortsSection)) {
        const unsigned number = numberFromName(key);
        const QString device = number != 0 ? liveOverride(key) : QString();
        if (!device.isEmpty())
            map.insert(number, device);
    }
    return map;
}

} // namespace

unsigned numberFromName(const QString& name)
{
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) || name.size() == 3)
        return 0;
    bool ok = false;
    const unsigned number = name.mid(3).toUInt(&ok);
    return ok && number <= MaxPortNumber ? number : 0;
}

QString devicePath(unsigned portNumber)
{
    {
        QMutexLocker lock(&processMapMutex);
        const auto it = processMap().constFind(portNumber);
        if (it != processMap().constEnd())
            return *it;
    }
    const QString override = liveOverride(comName(portNumber));
    if (!override.isEmpty())
        return override;
    return schemeDevice(portNumber);
}

QMap<unsigned, QString> knownPorts()
{
    QMap<unsigned, QString> ports;
    for (const SchemeRange& range : Scheme) {
        for (unsigned k = 0; k < DevicesPerRange; ++k) {
            const QString device = QLatin1String(range.prefix) + QString::number(k);
            if (QFileInfo::exists(device) && (!range.fixedSlots || SerialHardware::uartPresent(device)))
                ports.insert(range.firstNumber + k, device);
        }
    }
    const QMap<unsigned, QString> overrides = profileOverrides();
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        ports.insert(it.key(), it.value());
    QMutexLocker lock(&processMapMutex);
    for (auto it = processMap().cbegin(); it != processMap().cend(); ++it)
        ports.insert(it.key(), it.value());
    return ports;
}

unsigned numberForDevice(const QString& device)
{
    const QString wanted = QFileInfo(device).absoluteFilePath();
    const QMap<unsigned, QString> ports = knownPorts();
    for (auto it = ports.begin(); it != ports.end(); ++it) {
        if (QFileInfo(it.value()).absoluteFilePath() == wanted)
            return it.key();
    }
    for (unsigned number = 1; number <= MaxPortNumber; ++number) {
        if (!ports.contains(number) && schemeDevice(number).isEmpty()) {
            mapForThisProcess(number, device);
            return number;
        }
    }
    return 0;
}

void mapForThisProcess(unsigned portNumber, const QString& device)
{
    QMutexLocker lock(&processMapMutex);
    processMap().insert(portNumber, device);
}

void registerPort(unsigned portNumber, const QString& device)
{
    ProfileStore::remove(OwnersSection, comName(portNumber));
    ProfileStore::writeText(PortsSection, comName(portNumber), device);
}

void registerPortWhileRunning(unsigned portNumber, const QString& device)
{
    // The owner goes in first: a process killed between the two writes
    // leaves an owner without a device, never a device without an owner.
    ProfileStore::writeText(OwnersSection, comName(portNumber), ProcessIdentity::current());
    ProfileStore::writeText(PortsSection, comName(portNumber), device);
}

void unregisterPort(unsigned portNumber)
{
    ProfileStore::remove(PortsSection, comName(portNumber));
    ProfileStore::remove(OwnersSection, comName(portNumber));
}

} // namespace PortDirectory
