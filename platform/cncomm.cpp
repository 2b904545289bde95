#include "platform/cncomm.h"

#include "base/postedmessage.h"

#include <QByteArray>
#include <QList>

// The parts of the serial port object that every system shares: the
// notification target, the settings text and the port's name. The device
// itself is in cncomm_unix.cpp and cncomm_win.cpp.

void cnComm::setNotificationTarget(QObject* target, int receivedMessage, int lostMessage)
{
    // On Windows the watcher copies the target and received message when it starts, so a change
    // made while the port is open reaches only the lost message.
    m_target = target;
    m_receivedMessage = receivedMessage;
    m_lostMessage = lostMessage;
}

bool cnComm::parseSettings(const char* settings, LineSettings* out)
{
    const QList<QByteArray> parts = QByteArray(settings).split(',');
    if (parts.size() != 4)
        return false;
    bool ok = false;
    const int baud = parts[0].trimmed().toInt(&ok);
    if (!ok || baud <= 0)
        return false;

    const QByteArray parityLetter = parts[1].trimmed().toLower();
    // The size test comes first because at(0) needs a character; "115200,N,8,1" passes as 'n'.
    if (parityLetter.size() != 1 || !QByteArrayView("neoms").contains(parityLetter.at(0)))
        return false;

    const int dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8)
        return false;

    const QByteArray stop = parts[3].trimmed();
    LineSettings::StopBits stopBits = LineSettings::StopBits::One;
    if (stop == "1")
        stopBits = LineSettings::StopBits::One;
    else if (stop == "1.5")
        stopBits = LineSettings::StopBits::OneAndHalf;
    else if (stop == "2")
        stopBits = LineSettings::StopBits::Two;
    else
        return false;

    // Written only after all four fields pass, so a rejected text leaves *out untouched.
    out->baud = baud;
    out->parity = parityLetter.at(0);
    out->dataBits = dataBits;
    out->stopBits = stopBits;
    return true;
}

QString cnComm::portLabel() const
{
    return QStringLiteral("COM%1 (%2)").arg(m_portNumber).arg(m_devicePath);
}

void cnComm::declareLost()
{
    // Set before posting; the system sources test it to avoid announcing one loss twice.
    m_lost = true;
    m_lastError =
        QStringLiteral("%1 has gone: the adapter was unplugged or the device was closed.").arg(portLabel());
    postToTarget(m_lostMessage);
}

// What was handed over but has not left yet is the stopped job's; it must
// not reach the board.
bool cnComm::giveUpForStop()
{
    discardUnsentOutput();
    m_lastError = QStringLiteral("%1: the job was stopped while sending.").arg(portLabel());
    return false;
}

void cnComm::postToTarget(int message)
{
    if (m_target)
        PostQueuedMessage(m_target, message, m_portNumber, 0);
}
