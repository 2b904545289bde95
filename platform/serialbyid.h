#pragma once

#include <QString>

// The stable names that udev gives serial adapters under /dev/serial/by-id:
// they name the adapter (maker, model, serial number), not the order in
// which adapters were plugged in, so production lines pin and record
// adapters by them.
namespace SerialById {

inline constexpr char DefaultDirectory[] = "/dev/serial/by-id";

// The by-id name that leads to device (after links on both sides), or an
// empty text when none does. directory is for tests.
QString nameOf(const QString& device, const QString& directory = QLatin1String(DefaultDirectory));

} // namespace SerialById
