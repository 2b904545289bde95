#include "platform/portdirectory.h"

#include "platform/portdirectory_p.h"
#include "platform/processidentity.h"
#include "platform/profilestore.h"

#include <QMutex>

// The parts of the port directory that every system shares: names, the
// numbers mapped for this process, the profile store's overrides and which
// of them counts first. What devices a system has is in portdirectory_unix.cpp
// and portdirectory_win.cpp.
namespace PortDirectory {
namespace {

const QString PortsSection = QStringLiteral("Ports");
const QString OwnersSection = QStringLiteral("PortOwners");

QMutex processMapMutex;
QMap<unsigned, QString>& processMap()
{
    static QMap<unsigned, QString> map;
    return map;
}

} // namespace

QString comName(unsigned portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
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

QString processMapping(unsigned portNumber)
{
    QMutexLocker lock(&processMapMutex);
    return processMap().value(portNumber);
}

// Every number whose device is known, later sources winning: the system's
// own ports, the overrides, this process's mappings.
QMap<unsigned, QString> mergedPorts(QMap<unsigned, QString> systemPorts)
{
    const QMap<unsigned, QString> overrides = profileOverrides();
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        systemPorts.insert(it.key(), it.value());
    QMutexLocker lock(&processMapMutex);
    for (auto it = processMap().cbegin(); it != processMap().cend(); ++it)
        systemPorts.insert(it.key(), it.value());
    return systemPorts;
}

// In the order of precedence that portdirectory.h gives.
QString devicePath(unsigned portNumber)
{
    const QString mapped = processMapping(portNumber);
    if (!mapped.isEmpty())
        return mapped;
    const QString override = liveOverride(comName(portNumber));
    if (!override.isEmpty())
        return override;
    return systemDevice(portNumber);
}

unsigned numberFromName(const QString& name)
{
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) || name.size() == 3)
        return 0;
    bool ok = false;
    const unsigned number = name.mid(3).toUInt(&ok);
    return ok && number <= MaxPortNumber ? number : 0;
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
