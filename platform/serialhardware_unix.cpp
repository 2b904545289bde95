#include "platform/serialhardware.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace SerialHardware {

bool uartPresent(const QString& device, const QString& sysClassTty)
{
    // The driver's port type as the system describes it, read without
    // opening the device: an open raises the modem lines of a real port.
    QFile typeFile(sysClassTty + QLatin1Char('/') + QFileInfo(device).fileName() + QStringLiteral("/type"));
    if (typeFile.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int type = typeFile.readAll().trimmed().toInt(&ok);
        if (ok)
            return type != PORT_UNKNOWN;
    }
    // Without that description, the driver itself (TIOCGSERIAL).
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    serial_struct info = {};
    const bool told = ::ioctl(fd, TIOCGSERIAL, &info) == 0;
    ::close(fd);
    return !told || info.type != PORT_UNKNOWN;
}

} // namespace SerialHardware
