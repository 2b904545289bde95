#pragma once

#include <QString>
#include <QStringList>

// The serial ports offered to the operator, in the list format the Serial
// Port list is filled from: every name followed by ";", e.g. "COM1;COM3;".
// Names come from the port directory; names longer than five characters
// (COM100 and up) are left out, as the list has always done. When the
// device directory cannot be read at all, the ten names COM1 to COM10 are
// offered instead.
QString EnumSerialPorts();

// The items of a port name list, in its order: the text between one ";" and
// the next; text behind the last ";" is not an item.
QStringList PortListItems(const QString& list);

// The items as the sorted Serial Port list shows them: alphabetical, so
// "COM10" comes before "COM2".
QStringList SortedPortNames(const QString& list);
