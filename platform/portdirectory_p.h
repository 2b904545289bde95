#pragma once

#include <QMap>
#include <QString>

// Shared between portdirectory.cpp and the system's portdirectory_*.cpp;
// nothing outside the port directory uses these.
namespace PortDirectory {

QString comName(unsigned portNumber);

// The profile store's override for "COM<n>", or an empty text.
QString liveOverride(const QString& key);

// This process's own mapping of a number, or an empty text.
QString processMapping(unsigned portNumber);

// systemPorts with the overrides and this process's mappings laid over it.
QMap<unsigned, QString> mergedPorts(QMap<unsigned, QString> systemPorts);

// The device that the system's own naming gives COM portNumber, or an empty
// text where it gives none (portdirectory_unix.cpp, portdirectory_win.cpp).
QString systemDevice(unsigned portNumber);

} // namespace PortDirectory
