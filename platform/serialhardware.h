#pragma once

#include <QString>

// Whether a legacy serial port's device has a UART behind it. PC kernels
// register a fixed number of 8250 ports (/dev/ttyS0 to ttyS3, often to
// ttyS31) whether or not any hardware answers there; the driver reports the
// port's type, "unknown" where none did. Such a device is no port to offer
// an operator. (USB adapters and modems have devices only while their
// hardware is there.)
namespace SerialHardware {

// False only when the device's driver says that no UART is behind it; true
// when it names one, and when it cannot be told (opening the port then
// explains any trouble). sysClassTty is where the system describes its
// terminal devices.
bool uartPresent(const QString& device, const QString& sysClassTty = QStringLiteral("/sys/class/tty"));

} // namespace SerialHardware
