#pragma once

#include <QMap>
#include <QString>

// Maps the COM numbers that operators pick to the devices that stand behind
// them on this machine. The operator-facing names stay "COM" plus a number,
// so the port list and the saved choice work as on any other platform.
//
// In order of precedence:
//  1. numbers mapped for this process only (a front end given a device path);
//  2. overrides in the profile store section "Ports", e.g.
//     COM5=/dev/serial/by-id/usb-...; a production line pins adapters by
//     their stable names this way. A program that offers a device only while
//     it runs (the simulated board) registers it together with its own
//     process identity in the section "PortOwners"; an override whose owner
//     has gone (killed, crashed) is ignored and removed, so that a number
//     never leads a job into a device that someone else now holds;
//  3. the system's own ports. Linux: the fixed scheme /dev/ttyS<k> =
//     COM k+1, /dev/ttyUSB<k> = COM 33+k, /dev/ttyACM<k> = COM 65+k for k
//     from 0 to 31; knownPorts() leaves out a ttyS device without a UART
//     behind it (see SerialHardware). Windows: COMn is the device \\.\COMn, and the ports
//     that exist are those of the system's device map of serial ports
//     (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM).
namespace PortDirectory {

inline constexpr unsigned MaxPortNumber = 1024;

// The device for COM portNumber, or an empty text when none is known.
QString devicePath(unsigned portNumber);

// Every COM number with a device that exists now or that an override names.
QMap<unsigned, QString> knownPorts();

// Whether the system's list of ports can be read at all; when it cannot,
// the port list offers its fallback names.
bool canListPorts();

// Whether an operator's port text names a device ("/dev/ttyUSB0",
// "\\.\COM3") rather than a COM name.
bool isDevicePath(const QString& text);

// The COM number of a device path: an existing mapping if there is one,
// else a free number mapped for this process only. 0 when none is free.
unsigned numberForDevice(const QString& device);

// "COM12" -> 12; 0 when the text is not "COM" followed by digits.
unsigned numberFromName(const QString& name);

void mapForThisProcess(unsigned portNumber, const QString& device);

// Profile-store overrides. registerPort pins a device until it is
// unregistered; registerPortWhileRunning pins it for as long as this
// process runs.
void registerPort(unsigned portNumber, const QString& device);
void registerPortWhileRunning(unsigned portNumber, const QString& device);
void unregisterPort(unsigned portNumber);

} // namespace PortDirectory
