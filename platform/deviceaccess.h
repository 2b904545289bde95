#pragma once

#include <QString>

// Why a serial device could not be opened, in words an operator can act
// on. The system's reasons are terse ("Permission denied" also stands for a
// device held by another program), so the device is looked at again.
namespace DeviceAccess {

enum class OpenFailure { Missing, Denied, Busy, Other };

// The reason, as the end of a sentence that names the port ("COM3
// (/dev/ttyUSB0) cannot be opened: ..."), and what to do about it.
// systemText is the serial library's own explanation, used for Other.
QString describeOpenFailure(const QString& device, OpenFailure failure, const QString& systemText);

// The group that owns the file at path (its members may use a serial
// device); empty when it cannot be told.
QString owningGroup(const QString& path);

// Whether this process may read and write the file at path.
bool mayReadAndWrite(const QString& path);

} // namespace DeviceAccess
