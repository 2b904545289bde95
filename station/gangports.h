#pragma once

#include <QString>
#include <QStringList>

// The ports of a gang: the list that [Config] "GangPorts" pins for the
// window, and quorvell-cli's --port given once per port. Both are checked by
// the same rules, so that what one front end refuses the other refuses too:
// every entry is a port name (a COM name such as COM3, or a device path
// such as a stable /dev/serial/by-id name), no port is named twice, and the
// list holds at least one port and at most MaxGangPorts. Whether a named
// port is plugged in is not a rule: a port that cannot be opened shows its
// reason when its job starts, and a station's loop waits for it to come
// back.

// The most ports one gang drives; each has a job session and a worker
// thread of its own.
inline constexpr int MaxGangPorts = 64;

// Where a list of ports came from, for the words of its messages.
enum class GangPortsSource {
    Configuration, // [Config] "GangPorts"
    CommandLine,   // --port, once per port
};

// The entries of a "GangPorts" value: the texts between commas, blanks
// around them removed ("COM3, COM4" gives COM3 and COM4). An empty value
// gives no entries; an empty text between two commas is an entry.
QStringList SplitGangPorts(const QString& value);

// Whether a text names a port: "COM" (any case) and a number from 1 to
// PortDirectory::MaxPortNumber, or a device path.
bool IsPortName(const QString& name);

// Checks a gang's list of ports by the rules above. Returns an empty text
// when the list may be used; else one sentence for the operator that names
// the first entry at fault (its position and its text).
QString CheckGangPorts(const QStringList& names, GangPortsSource source);
