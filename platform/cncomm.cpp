#include "platform/cncomm.h"

#include "engine/messages.h"
#include "platform/portdirectory.h"

#include <QElapsedTimer>

cnComm::cnComm(QObject* parent) : QObject(parent), m_port(this)
{
    connect(&m_port, &QSerialPort::readyRead, this, &cnComm::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &cnComm::onError);
}

cnComm::~cnComm()
{
    close();
}

void cnComm::setNotificationTarget(QObject* target)
{
    m_target = target;
}

bool cnComm::applySettings(const char* settings)
{
    const QList<QByteArray> parts = QByteArray(settings).split(',');
    if (parts.size() != 4)
        return false;
    bool ok = false;
    const int baud = parts[0].trimmed().toInt(&ok);
    if (!ok || baud <= 0)
        return false;

    const QByteArray parityLetter = parts[1].trimmed().toLower();
    if (parityLetter.size() != 1)
        return false;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (parityLetter.at(0)) {
    case 'n': parity = QSerialPort::NoParity; break;
    case 'e': parity = QSerialPort::EvenParity; break;
    case 'o': parity = QSerialPort::OddParity; break;
    case 'm': parity = QSerialPort::MarkParity; break;
    case 's': parity = QSerialPort::SpaceParity; break;
    default: return false;
    }

    const int dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8)
        return false;

    const QByteArray stop = parts[3].trimmed();
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    if (stop == "1")
        stopBits = QSerialPort::OneStop;
    else if (stop == "1.5")
        stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == "2")
        stopBits = QSerialPort::TwoStop;
    else
        return false;

    return m_port.setBaudRate(baud) && m_port.setParity(parity)
        && m_port.setDataBits(static_cast<QSerialPort::DataBits>(dataBits))
        && m_port.setStopBits(stopBits) && m_port.setFlowControl(QSerialPort::NoFlowControl);
}

bool cnComm::open(unsigned portNumber, const char* settings)
{
    close();
    m_lastError.clear();

    const QString device = PortDirectory::devicePath(portNumber);
    if (device.isEmpty()) {
        m_lastError = QStringLiteral("COM%1 has no device on this machine.").arg(portNumber);
        return false;
    }
    m_port.setPortName(device);
    if (!applySettings(settings)) {
        m_lastError = QStringLiteral("The line settings \"%1\" are not valid.").arg(QLatin1String(settings));
        return false;
    }
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_lastError = QStringLiteral("COM%1 (%2) cannot be opened: %3.")
                          .arg(portNumber)
                          .arg(device, m_port.errorString());
        return false;
    }
    // Pseudo-terminals and some adapters have no modem lines; the board does
    // not need them, so a refusal here is not an error.
    m_port.setDataTerminalReady(false);
    m_port.setRequestToSend(false);
    m_port.clearError();
    m_port.clear(QSerialPort::AllDirections);
    m_portNumber = portNumber;
    m_notifyPending = false;
    return true;
}

bool cnComm::isOpen() const
{
    return m_port.isOpen();
}

void cnComm::close()
{
    if (!m_port.isOpen())
        return;
    m_port.clear(QSerialPort::Output);
    m_port.close();
    m_port.clearError();
    m_notifyPending = false;
}

int cnComm::read(char* buffer, int maxBytes, int waitMs)
{
    m_notifyPending = false;
    if (!m_port.isOpen())
        return 0;
    if (m_port.bytesAvailable() == 0)
        m_port.waitForReadyRead(waitMs);
    const qint64 taken = m_port.read(buffer, maxBytes);
    // What did not fit stays in the port's buffer; announce it again, or the
    // last bytes of a burst would wait for an arrival that never comes.
    if (m_port.isOpen() && m_port.bytesAvailable() > 0 && !m_notifyPending) {
        m_notifyPending = true;
        postToTarget(WM_COM_RECEIVE);
    }
    return taken > 0 ? static_cast<int>(taken) : 0;
}

bool cnComm::write(const char* data, int size)
{
    if (!m_port.isOpen()) {
        m_lastError = QStringLiteral("The port is not open.");
        return false;
    }
    if (size <= 0)
        return true;
    if (m_port.write(data, size) != size) {
        m_lastError = QStringLiteral("%1 refused the data: %2.").arg(m_port.portName(), m_port.errorString());
        return false;
    }

    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 pending = m_port.bytesToWrite();
    while (pending > 0) {
        if (!m_port.waitForBytesWritten(100) && m_port.error() != QSerialPort::TimeoutError
            && m_port.error() != QSerialPort::NoError) {
            m_lastError = QStringLiteral("%1 refused the data: %2.").arg(m_port.portName(), m_port.errorString());
            return false;
        }
        if (!m_port.isOpen()) {
            m_lastError = QStringLiteral("%1 was closed while sending.").arg(m_port.portName());
            return false;
        }
        m_port.clearError();
        const qint64 now = m_port.bytesToWrite();
        if (now < pending) {
            pending = now;
            sinceProgress.restart();
        } else if (sinceProgress.elapsed() > WriteStallLimitMs) {
            m_lastError = QStringLiteral("%1 accepted no data for %2 seconds.")
                              .arg(m_port.portName())
                              .arg(WriteStallLimitMs / 1000);
            return false;
        }
    }
    return true;
}

void cnComm::onReadyRead()
{
    if (m_notifyPending)
        return;
    m_notifyPending = true;
    postToTarget(WM_COM_RECEIVE);
}

void cnComm::onError(QSerialPort::SerialPortError error)
{
    // A device that disappears (adapter unplugged, far end of a
    // pseudo-terminal closed) reports a resource error; nothing more will
    // arrive on it.
    if (error != QSerialPort::ResourceError || !m_port.isOpen())
        return;
    m_lastError = QStringLiteral("%1 has gone: %2.").arg(m_port.portName(), m_port.errorString());
    m_port.close();
    postToTarget(WM_COM_LOST);
}

void cnComm::postToTarget(int message)
{
    if (m_target)
        PostEngineMessage(m_target, message, m_portNumber, 0);
}
