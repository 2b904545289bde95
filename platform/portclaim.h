#pragma once

#include <QString>
#include <QtGlobal>

// A job's hold on a serial device, so that two jobs never share one line,
// whoever runs them. The device is known by what it is (its device number),
// not by the name it is opened under: a by-id link, /dev/ttyUSB0 and any
// other name of one adapter are one port.
//  - take() comes before the port is opened, so a job of this tool that is
//    refused never touches the line (its speed, its modem lines) under the
//    job that holds it: a lock file named after the device number in the
//    system's lock directory, locked by its holder. The claim of a process
//    that was killed ends with the process, and the file it left is taken
//    over and removed by the next holder.
//  - lockOpenDevice() locks the open port's own descriptor, which other
//    programs that lock their devices respect and which shows us theirs.
//    The port's open itself puts the device in the system's exclusive mode,
//    which refuses every further open by another program.
// Both last until release().
class PortClaim
{
public:
    PortClaim() = default;
    ~PortClaim() { release(); }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // Claims device. False, with *reason the end of a sentence that names
    // the port ("it is in use by ..."), when another job of this tool holds
    // it. A device that cannot be looked at is not refused here: its open
    // says what is wrong.
    bool take(const QString& device, QString* reason);
    // After the open: locks the port's descriptor. False, with *reason,
    // when another program has locked the device.
    bool lockOpenDevice(qintptr descriptor, QString* reason);
    void release();
    // Whether this claims device (by the name it was taken for).
    bool holds(const QString& device) const { return !m_claimed.isEmpty() && m_claimed == device; }

    // The lock file that stands for device; empty when it cannot be looked
    // at.
    static QString lockFilePath(const QString& device);

private:
    qintptr m_lockFile = -1;
    QString m_lockFilePath;
    QString m_claimed;
};
