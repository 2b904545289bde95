#include "platform/cncomm.h"

#include "platform/deviceaccess.h"
#include "platform/portdirectory.h"
#include "platform/postedmessage.h"

#include <QElapsedTimer>
#include <QSignalBlocker>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#endif

cnComm::cnComm(QObject* parent) : QObject(parent), m_port(this)
{
    connect(&m_port, &QSerialPort::readyRead, this, &cnComm::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &cnComm::onError);
}

cnComm::~cnComm()
{
    close();
}

void cnComm::setNotificationTarget(QObject* target, int receivedMessage, int lostMessage)
{
    m_target = target;
    m_receivedMessage = receivedMessage;
    m_lostMessage = lostMessage;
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

    return m_port.setBaudRate(baud) && m_port.setParity(parity) &&
           m_port.setDataBits(static_cast<QSerialPort::DataBits>(dataBits)) && m_port.setStopBits(stopBits) &&
           m_port.setFlowControl(QSerialPort::NoFlowControl);
}

QString cnComm::portLabel() const
{
    return QStringLiteral("COM%1 (%2)").arg(m_portNumber).arg(m_devicePath);
}

namespace {

DeviceAccess::OpenFailure openFailureOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError: return DeviceAccess::OpenFailure::Missing;
    // Qt also reports a device locked by another program this way.
    case QSerialPort::PermissionError: return DeviceAccess::OpenFailure::Denied;
    case QSerialPort::OpenError: return DeviceAccess::OpenFailure::Busy;
    default: return DeviceAccess::OpenFailure::Other;
    }
}

} // namespace

bool cnComm::open(unsigned portNumber, const char* settings)
{
    close();
    m_bytesWritten.store(0, std::memory_order_relaxed);
    m_bytesRead.store(0, std::memory_order_relaxed);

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
        m_lastError = QStringLiteral("COM%1 (%2) cannot be opened: %3")
                          .arg(portNumber)
                          .arg(device, DeviceAccess::describeOpenFailure(
                                           device, openFailureOf(m_port.error()), m_port.errorString()));
        return false;
    }
    // Pseudo-terminals and some adapters have no modem lines; the board does
    // not need them, so a refusal here is not an error.
    m_port.setDataTerminalReady(false);
    m_port.setRequestToSend(false);
    m_port.clearError();
    m_port.clear(QSerialPort::AllDirections);
    m_portNumber = portNumber;
    m_devicePath = device;
    return true;
}

bool cnComm::isOpen() const
{
    return m_port.isOpen();
}

void cnComm::close()
{
    if (m_port.isOpen()) {
        // Flushing or closing a device that has gone reports errors of its
        // own; they must not announce the loss a second time.
        const QSignalBlocker quiet(m_port);
        m_port.clear(QSerialPort::Output);
        m_port.close();
        m_port.clearError();
    }
    m_notifyPending = false;
    m_lost = false;
    m_lastError.clear();
}

int cnComm::read(char* buffer, int maxBytes, int waitMs)
{
    if (!m_port.isOpen() || m_lost) {
        m_notifyPending = false;
        return 0;
    }
    // While we wait here, bytes that show up are ours to take: they need no
    // announcement of their own.
    m_notifyPending = true;
    if (m_port.bytesAvailable() == 0)
        m_port.waitForReadyRead(waitMs);
    const qint64 taken = m_port.isOpen() ? m_port.read(buffer, maxBytes) : 0;
    m_notifyPending = false;
    if (taken > 0)
        m_bytesRead.fetch_add(std::uint64_t(taken), std::memory_order_relaxed);
    // What did not fit stays in the port's buffer; announce it again, or the
    // last bytes of a burst would wait for an arrival that never comes.
    if (m_port.isOpen() && !m_lost && m_port.bytesAvailable() > 0) {
        m_notifyPending = true;
        postToTarget(m_receivedMessage);
    }
    return taken > 0 ? static_cast<int>(taken) : 0;
}

bool cnComm::write(const char* data, int size)
{
    if (m_lost)
        return false; // m_lastError says that the device has gone
    if (!m_port.isOpen()) {
        // After a failed open the reason is already in m_lastError.
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("COM%1 is not open.").arg(m_portNumber);
        return false;
    }
    if (size <= 0)
        return true;
    if (m_port.write(data, size) != size) {
        m_lastError = QStringLiteral("%1 refused the data: %2.").arg(portLabel(), m_port.errorString());
        return false;
    }
    m_bytesWritten.fetch_add(std::uint64_t(size), std::memory_order_relaxed);

    // Errors other than a vanished device (a spurious empty read, a
    // momentarily full queue) are not fatal by themselves; a line that takes
    // nothing at all for the stall limit is.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 pending = m_port.bytesToWrite();
    // A stall is still noticed within a quarter of its limit.
    const int longestWaitMs = std::clamp(m_writeStallLimitMs / 4, 1, MaxWriteWaitMs);
    int waitMs = 0;
    while (pending > 0) {
        m_port.waitForBytesWritten(waitMs);
        if (m_lost)
            return false;
        if (!m_port.isOpen()) {
            m_lastError = QStringLiteral("%1 was closed while sending.").arg(portLabel());
            return false;
        }
        m_port.clearError();
        const qint64 now = m_port.bytesToWrite();
        // While the system takes bytes, it is offered more at once; once it
        // is full, the line has that much to carry before it needs more.
        waitMs = now < pending ? 0 : longestWaitMs;
        if (now < pending) {
            pending = now;
            sinceProgress.restart();
        } else if (sinceProgress.elapsed() > m_writeStallLimitMs) {
            m_lastError =
                QStringLiteral("%1 accepted no data for %2 ms.").arg(portLabel()).arg(m_writeStallLimitMs);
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
    postToTarget(m_receivedMessage);
}

bool cnComm::deviceHasGone(QSerialPort::SerialPortError error) const
{
#ifdef Q_OS_UNIX
    // Qt reports a vanished device in several ways: a pseudo-terminal whose
    // far end closed reads as end of file (a read error with a stale errno),
    // an unplugged adapter fails with EIO (a resource error). A spurious
    // empty read looks the same as the first. The kernel's hang-up flag on
    // the descriptor tells them apart.
    Q_UNUSED(error);
    pollfd descriptor{};
    descriptor.fd = static_cast<int>(m_port.handle());
    descriptor.events = POLLIN;
    if (descriptor.fd < 0)
        return true;
    int ready = 0;
    do {
        ready = ::poll(&descriptor, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return error == QSerialPort::ResourceError;
#endif
}

void cnComm::onError(QSerialPort::SerialPortError error)
{
    if (m_lost || !m_port.isOpen())
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError)
        return;
    if (!deviceHasGone(error))
        return;
    m_lost = true;
    m_lastError =
        QStringLiteral("%1 has gone: the adapter was unplugged or the device was closed.").arg(portLabel());
    postToTarget(m_lostMessage);
    // The device keeps reporting errors until it is closed, and this slot
    // runs inside QSerialPort's own notification, where closing is not
    // safe; close it from the event loop unless the target does first.
    QMetaObject::invokeMethod(this, &cnComm::releaseLostDevice, Qt::QueuedConnection);
}

void cnComm::releaseLostDevice()
{
    if (!m_lost || !m_port.isOpen())
        return;
    const QSignalBlocker quiet(m_port);
    m_port.close();
    m_port.clearError();
}

void cnComm::postToTarget(int message)
{
    if (m_target)
        PostQueuedMessage(m_target, message, m_portNumber, 0);
}
