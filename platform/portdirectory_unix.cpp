#include "platform/portdirectory.h"

#include "platform/portdirectory_p.h"
#include "platform/serialhardware.h"

#include <QDir>
#include <QFileInfo>

// On Linux the COM numbers stand for the serial devices by a fixed scheme.
namespace PortDirectory {
namespace {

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
// Equals the step between the first numbers in Scheme, so the ranges meet without overlapping:
// COM64 is /dev/ttyUSB31, COM65 is /dev/ttyACM0.
constexpr unsigned DevicesPerRange = 32;

} // namespace

QString systemDevice(unsigned portNumber)
{
    for (const SchemeRange& range : Scheme) {
        if (portNumber >= range.firstNumber && portNumber < range.firstNumber + DevicesPerRange)
            return QLatin1String(range.prefix) + QString::number(portNumber - range.firstNumber);
    }
    return QString();
}

bool canListPorts()
{
    return QDir(QStringLiteral("/dev")).isReadable();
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
    return mergedPorts(ports);
}

bool isDevicePath(const QString& text)
{
    return text.startsWith(QLatin1Char('/'));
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
        if (!ports.contains(number) && systemDevice(number).isEmpty()) {
            mapForThisProcess(number, device);
            return number;
        }
    }
    return 0;
}

} // namespace PortDirectory
