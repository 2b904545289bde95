#include "platform/cncomm.h"

#include "base/postedmessage.h"
#include "platform/deviceaccess.h"
#include "platform/portclaim.h"
#include "platform/portdirectory.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalBlocker>

#include <algorithm>

#include <cerrno>
#include <poll.h>

// On Linux the device is a QSerialPort on the worker's thread: Qt's
// notifier tells of arrivals, and a blocking wait serves the read's time-out.
// The port's claim (PortClaim) keeps two jobs off one device, whatever
// names they know it by; Qt's open adds the system's exclusive mode.
class cnComm::Device
{
public:
    explicit Device(cnComm* owner) : port(owner), m_owner(owner)
    {
        // Qt's own buffer has no limit and fills while the worker sends;
        // beyond this it stops taking bytes from the device.
        port.setReadBufferSize(ReadBufferSize);
        QObject::connect(&port, &QSerialPort::readyRead, owner, [this] { onReadyRead(); });
        QObject::connect(&port, &QSerialPort::errorOccurred, owner,
                         [this](QSerialPort::SerialPortError error) { onError(error); });
    }

    bool applySettings(const LineSettings& settings);
    // Closes the device; the claim stays (for a reopen) until released.
    void closePort();
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    bool deviceHasGone() const;
    void releaseLostDevice();

    QSerialPort port;
    PortClaim claim;
    bool notifyPending = false;

private:
    cnComm* m_owner;
};

cnComm::cnComm(QObject* parent) : QObject(parent), m_device(std::make_unique<Device>(this))
{
}

cnComm::~cnComm()
{
    close();
}

bool cnComm::Device::applySettings(const LineSettings& settings)
{
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (settings.parity) {
    case 'n': parity = QSerialPort::NoParity; break;
    case 'e': parity = QSerialPort::EvenParity; break;
    case 'o': parity = QSerialPort::OddParity; break;
    case 'm': parity = QSerialPort::MarkParity; break;
    case 's': parity = QSerialPort::SpaceParity; break;
    default: return false;
    }
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    switch (settings.stopBits) {
    case LineSettings::StopBits::One: stopBits = QSerialPort::OneStop; break;
    case LineSettings::StopBits::OneAndHalf: stopBits = QSerialPort::OneAndHalfStop; break;
    case LineSettings::StopBits::Two: stopBits = QSerialPort::TwoStop; break;
    }
    return port.setBaudRate(settings.baud) && port.setParity(parity) &&
           port.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits)) &&
           port.setStopBits(stopBits) && port.setFlowControl(QSerialPort::NoFlowControl);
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
    m_device->closePort();
    m_device->notifyPending = false;
    m_lost = false;
    m_lastError.clear();
    m_bytesWritten.store(0, std::memory_order_relaxed);
    m_bytesRead.store(0, std::memory_order_relaxed);

    const QString device = PortDirectory::devicePath(portNumber);
    PortClaim& claim = m_device->claim;
    if (device.isEmpty()) {
        claim.release();
        m_lastError = QStringLiteral("COM%1 has no device on this machine.").arg(portNumber);
        return false;
    }
    // Reopening the device it holds (a speed switch) keeps the claim, so no
    // one can take the port in between.
    QString inUse;
    if (!claim.holds(device) && !claim.take(device, &inUse)) {
        m_lastError = QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(portNumber).arg(device, inUse);
        return false;
    }
    QSerialPort& port = m_device->port;
    port.setPortName(device);
    LineSettings line;
    if (!parseSettings(settings, &line) || !m_device->applySettings(line)) {
        claim.release();
        m_lastError = QStringLiteral("The line settings \"%1\" are not valid.").arg(QLatin1String(settings));
        return false;
    }
    if (!port.open(QIODevice::ReadWrite)) {
        claim.release();
        m_lastError = QStringLiteral("COM%1 (%2) cannot be opened: %3")
                          .arg(portNumber)
                          .arg(device, DeviceAccess::describeOpenFailure(device, openFailureOf(port.error()),
                                                                         port.errorString()));
        return false;
    }
    if (!claim.lockOpenDevice(port.handle(), &inUse)) {
        close();
        m_lastError = QStringLiteral("COM%1 (%2) cannot be opened: %3").arg(portNumber).arg(device, inUse);
        return false;
    }
    // Pseudo-terminals and some adapters have no modem lines; the board does
    // not need them, so a refusal here is not an error.
    port.setDataTerminalReady(false);
    port.setRequestToSend(false);
    port.clearError();
    port.clear(QSerialPort::AllDirections);
    m_portNumber = portNumber;
    m_devicePath = device;
    return true;
}

bool cnComm::isOpen() const
{
    return m_device->port.isOpen();
}

void cnComm::close()
{
    m_device->closePort();
    m_device->claim.release();
    m_device->notifyPending = false;
    m_lost = false;
    m_lastError.clear();
}

void cnComm::Device::closePort()
{
    if (port.isOpen()) {
        // Flushing or closing a device that has gone reports errors of its
        // own; they must not announce the loss a second time.
        const QSignalBlocker quiet(port);
        port.clear(QSerialPort::Output);
        port.close();
        port.clearError();
    }
}

int cnComm::read(char* buffer, int maxBytes, int waitMs)
{
    QSerialPort& port = m_device->port;
    bool& notifyPending = m_device->notifyPending;
    if (!port.isOpen() || m_lost) {
        notifyPending = false;
        return 0;
    }
    // While we wait here, bytes that show up are ours to take: they need no
    // announcement of their own.
    notifyPending = true;
    if (port.bytesAvailable() == 0)
        port.waitForReadyRead(waitMs);
    const qint64 taken = port.isOpen() ? port.read(buffer, maxBytes) : 0;
    notifyPending = false;
    if (taken > 0)
        m_bytesRead.fetch_add(std::uint64_t(taken), std::memory_order_relaxed);
    // What did not fit stays in the port's buffer; announce it again, or the
    // last bytes of a burst would wait for an arrival that never comes.
    if (port.isOpen() && !m_lost && port.bytesAvailable() > 0) {
        notifyPending = true;
        postToTarget(m_receivedMessage);
    }
    return taken > 0 ? static_cast<int>(taken) : 0;
}

bool cnComm::write(const char* data, int size)
{
    QSerialPort& port = m_device->port;
    if (m_lost)
        return false; // m_lastError says that the device has gone
    if (!port.isOpen()) {
        // After a failed open the reason is already in m_lastError.
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("COM%1 is not open.").arg(m_portNumber);
        return false;
    }
    if (stopRequested())
        return giveUpForStop();
    if (size <= 0)
        return true;
    if (port.write(data, size) != size) {
        m_lastError = QStringLiteral("%1 refused the data: %2.").arg(portLabel(), port.errorString());
        return false;
    }
    m_bytesWritten.fetch_add(std::uint64_t(size), std::memory_order_relaxed);

    // Errors other than a vanished device (a spurious empty read, a
    // momentarily full queue) are not fatal by themselves; a line that takes
    // nothing at all for the stall limit is.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 pending = port.bytesToWrite();
    // A stall is still noticed within a quarter of its limit, and a stop
    // request within StopPollMs.
    const int longestWaitMs = std::min(std::clamp(m_writeStallLimitMs / 4, 1, MaxWriteWaitMs), StopPollMs);
    int waitMs = 0;
    while (pending > 0) {
        port.waitForBytesWritten(waitMs);
        if (m_lost)
            return false;
        if (stopRequested())
            return giveUpForStop();
        if (!port.isOpen()) {
            m_lastError = QStringLiteral("%1 was closed while sending.").arg(portLabel());
            return false;
        }
        port.clearError();
        const qint64 now = port.bytesToWrite();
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

void cnComm::discardUnsentOutput()
{
    QSerialPort& port = m_device->port;
    if (port.isOpen()) {
        const QSignalBlocker quiet(port);
        port.clear(QSerialPort::Output);
    }
}

void cnComm::Device::onReadyRead()
{
    if (notifyPending)
        return;
    notifyPending = true;
    m_owner->postToTarget(m_owner->m_receivedMessage);
}

bool cnComm::Device::deviceHasGone() const
{
    // Qt reports a vanished device in several ways: a pseudo-terminal whose
    // far end closed reads as end of file (a read error with a stale errno),
    // an unplugged adapter fails with EIO (a resource error). A spurious
    // empty read looks the same as the first. The kernel's hang-up flag on
    // the descriptor tells them apart.
    pollfd descriptor{};
    descriptor.fd = static_cast<int>(port.handle());
    descriptor.events = POLLIN;
    if (descriptor.fd < 0)
        return true;
    int ready = 0;
    do {
        ready = ::poll(&descriptor, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void cnComm::Device::onError(QSerialPort::SerialPortError error)
{
    if (m_owner->m_lost || !port.isOpen())
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError)
        return;
    if (!deviceHasGone())
        return;
    m_owner->declareLost();
    // The device keeps reporting errors until it is closed, and this slot
    // runs inside QSerialPort's own notification, where closing is not
    // safe; close it from the event loop unless the target does first.
    QMetaObject::invokeMethod(
        m_owner, [this] { releaseLostDevice(); }, Qt::QueuedConnection);
}

void cnComm::Device::releaseLostDevice()
{
    if (!m_owner->m_lost || !port.isOpen())
        return;
    const QSignalBlocker quiet(port);
    port.close();
    port.clearError();
    // What comes back under the device's name may be another device: it is
    // claimed afresh when it is opened.
    claim.release();
}
