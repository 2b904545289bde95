#include "platform/portdirectory.h"

#include "platform/portdirectory_p.h"

#include <QDir>

#include <windows.h>

// On Windows COMn is the device \\.\COMn, and the system's device map of
// serial ports tells which ports exist now.
namespace PortDirectory {
namespace {

const wchar_t DeviceMapKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const QString DevicePrefix = QStringLiteral("\\\\.\\");

struct RegistryKey
{
    HKEY handle = nullptr;
    ~RegistryKey()
    {
        if (handle)
            ::RegCloseKey(handle);
    }
};

bool openDeviceMap(RegistryKey* key)
{
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, DeviceMapKey, 0, KEY_QUERY_VALUE, &key->handle) ==
           ERROR_SUCCESS;
}

// The port names of the device map: each value's data (its name is the
// driver's device name, which says nothing to an operator).
QStringList deviceMapNames()
{
    RegistryKey key;
    if (!openDeviceMap(&key))
        return {};
    DWORD count = 0;
    DWORD longestName = 0;
    if (::RegQueryInfoKeyW(key.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &longestName, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return {};
    QStringList names;
    std::wstring valueName(longestName + 1, L'\0');
    for (DWORD index = 0; index < count; ++index) {
        DWORD nameLength = longestName + 1;
        wchar_t data[64] = {};
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (::RegEnumValueW(key.handle, index, valueName.data(), &nameLength, nullptr, &type,
                            reinterpret_cast<BYTE*>(data), &dataBytes) != ERROR_SUCCESS ||
            type != REG_SZ)
            continue;
        names << QString::fromWCharArray(data).trimmed();
    }
    return names;
}

// "\\.\COM12" (either separator, any case) -> 12; 0 for anything else.
unsigned numberOfComDevice(const QString& device)
{
    const QString native = QDir::toNativeSeparators(device);
    if (!native.startsWith(DevicePrefix))
        return 0;
    return numberFromName(native.mid(DevicePrefix.size()));
}

} // namespace

QString systemDevice(unsigned portNumber)
{
    return portNumber >= 1 && portNumber <= MaxPortNumber ? DevicePrefix + comName(portNumber) : QString();
}

bool canListPorts()
{
    RegistryKey key;
    return openDeviceMap(&key);
}

QMap<unsigned, QString> knownPorts()
{
    QMap<unsigned, QString> ports;
    for (const QString& name : deviceMapNames()) {
        const unsigned number = numberFromName(name);
        if (number != 0)
            ports.insert(number, systemDevice(number));
    }
    return mergedPorts(ports);
}

bool isDevicePath(const QString& text)
{
    return QDir::toNativeSeparators(text).startsWith(QLatin1String("\\\\"));
}

unsigned numberForDevice(const QString& device)
{
    if (const unsigned number = numberOfComDevice(device))
        return number;
    const QMap<unsigned, QString> ports = knownPorts();
    for (auto it = ports.begin(); it != ports.end(); ++it) {
        if (QString::compare(QDir::toNativeSeparators(it.value()), QDir::toNativeSeparators(device),
                             Qt::CaseInsensitive) == 0)
            return it.key();
    }
    // Any other device (a port of a driver that names its devices
    // differently) gets a number that no COM port has.
    for (unsigned number = MaxPortNumber; number >= 1; --number) {
        if (!ports.contains(number)) {
            mapForThisProcess(number, device);
            return number;
        }
    }
    return 0;
}

} // namespace PortDirectory
