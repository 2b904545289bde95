#include "platform/cncomm.h"

#include "base/postedmessage.h"
#include "platform/deviceaccess.h"
#include "platform/fileerror.h"
#include "platform/portdirectory.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <windows.h>

// On Windows the device is the system's serial port, opened by name
// ("\\.\COM9") without overlapped I/O. A watcher thread waits in blocking
// reads with a short time-out, keeps what arrives, and posts the arrival
// notification; the worker's reads take from what it kept. (Qt's serial port
// waits through an I/O completion port instead, which Wine, where the
// Windows build is tested, never completes for reads.)
//
// The time-outs are chosen so that neither side holds the handle long: the
// system serialises the two threads' calls on a handle opened like this.
namespace {

// A read waits this long for the first byte and returns at once with what
// is there.
constexpr DWORD ReadWaitMs = 10;
constexpr DWORD WritePieceLimit = 64 * 1024;
constexpr DWORD QueueSize = 4096;

// The errors with which the system answers for a device that is no longer
// there (an adapter unplugged, the far end of a virtual port closed).
bool meansGone(DWORD code)
{
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
    case ERROR_HANDLE_EOF:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_IO_DEVICE: return true;
    default: return false;
    }
}

DeviceAccess::OpenFailure openFailureOf(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return DeviceAccess::OpenFailure::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return DeviceAccess::OpenFailure::Busy;
    default: return DeviceAccess::OpenFailure::Other;
    }
}

} // namespace

class cnComm::Device
{
public:
    explicit Device(cnComm* owner) : m_owner(owner) {}
    ~Device() { release(); }

    // Opens and configures the device; on failure returns the system's
    // error code (0 for settings the device refused).
    bool open(const QString& path, const LineSettings& settings, DWORD* error);
    // Starts the watcher, which posts its notifications to target.
    void startWatching(QObject* target, int receivedMessage, unsigned portNumber);
    // New line settings on the open device (a speed switch): the watcher
    // pauses, both directions are discarded, the handle stays ours.
    bool reconfigure(const LineSettings& settings);
    // Discards what the line still holds in both directions, stops the
    // watcher, closes the device.
    void release();

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_handle; }

    // Takes up to maxBytes of what arrived, waiting up to waitMs for some.
    int take(char* buffer, int maxBytes, int waitMs);

    // The system's code for the failure that ended the watcher; 0 while the
    // device is there.
    DWORD goneError() const { return m_goneError.load(); }

    // Tells the owner that the device has gone, then releases it.
    void releaseLost();

private:
    bool configure(const LineSettings& settings);
    void purgeBothWays();
    // Stops the watcher and drops what it kept.
    void stopWatching();
    void watch();
    // Waits until what the worker has not read leaves room for another
    // read; false when the watcher is to stop.
    bool waitForRoom();
    void announceArrival(); // with m_mutex held
    void reportGone(DWORD code);

    cnComm* m_owner;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::thread m_watcher;
    std::atomic<bool> m_stopping{false};
    std::atomic<DWORD> m_goneError{0};
    // Bumped at every release, so that a report of an earlier opening that
    // is still on its way is ignored.
    std::atomic<unsigned> m_opening{0};

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::condition_variable m_roomForMore;
    QByteArray m_received;
    bool m_notifyPending = false;
    QObject* m_target = nullptr;
    int m_receivedMessage = 0;
    unsigned m_portNumber = 0;
};

bool cnComm::Device::configure(const LineSettings& settings)
{
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(m_handle, &dcb))
        return false;
    dcb.BaudRate = static_cast<DWORD>(settings.baud);
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    switch (settings.parity) {
    case 'e': dcb.Parity = EVENPARITY; break;
    case 'o': dcb.Parity = ODDPARITY; break;
    case 'm': dcb.Parity = MARKPARITY; break;
    case 's': dcb.Parity = SPACEPARITY; break;
    default: dcb.Parity = NOPARITY; break;
    }
    switch (settings.stopBits) {
    case LineSettings::StopBits::One: dcb.StopBits = ONESTOPBIT; break;
    case LineSettings::StopBits::OneAndHalf: dcb.StopBits = ONE5STOPBITS; break;
    case LineSettings::StopBits::Two: dcb.StopBits = TWOSTOPBITS; break;
    }
    dcb.fBinary = TRUE;
    dcb.fParity = dcb.Parity != NOPARITY;
    // Neither hardware nor software flow control; DTR and RTS off.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(m_handle, &dcb))
        return false;

    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    // A write returns after one stop step with what it has sent, so that a
    // stop or a stalled line is noticed, and the watcher gets its turn.
    timeouts.WriteTotalTimeoutConstant = StopPollMs;
    return ::SetCommTimeouts(m_handle, &timeouts) != 0;
}

bool cnComm::Device::open(const QString& path, const LineSettings& settings, DWORD* error)
{
    m_handle =
        ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) {
        *error = ::GetLastError();
        return false;
    }
    ::SetupComm(m_handle, QueueSize, QueueSize);
    if (!configure(settings)) {
        *error = 0;
        ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return false;
    }
    purgeBothWays();
    return true;
}

void cnComm::Device::purgeBothWays()
{
    ::PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

bool cnComm::Device::reconfigure(const LineSettings& settings)
{
    stopWatching();
    purgeBothWays();
    if (!configure(settings))
        return false;
    purgeBothWays();
    startWatching(m_target, m_receivedMessage, m_portNumber);
    return true;
}

void cnComm::Device::startWatching(QObject* target, int receivedMessage, unsigned portNumber)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_received.clear();
        m_notifyPending = false;
        m_target = target;
        m_receivedMessage = receivedMessage;
        m_portNumber = portNumber;
    }
    m_stopping = false;
    m_goneError = 0;
    m_watcher = std::thread([this] { watch(); });
}

void cnComm::Device::release()
{
    if (m_handle != INVALID_HANDLE_VALUE)
        purgeBothWays();
    stopWatching();
    if (m_handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }
}

void cnComm::Device::stopWatching()
{
    ++m_opening;
    {
        // Under the lock, so that a watcher that has just found no room
        // cannot miss the wake-up.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_arrived.notify_all();
    m_roomForMore.notify_all();
    // The watcher's read returns within ReadWaitMs.
    if (m_watcher.joinable())
        m_watcher.join();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_notifyPending = false;
}

void cnComm::Device::announceArrival()
{
    if (m_notifyPending || m_received.isEmpty() || !m_target)
        return;
    m_notifyPending = true;
    PostQueuedMessage(m_target, m_receivedMessage, m_portNumber, 0);
}

void cnComm::Device::watch()
{
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    char buffer[QueueSize];
    while (!m_stopping) {
        if (!waitForRoom())
            break;
        DWORD got = 0;
        const DWORD started = ::GetTickCount();
        if (!::ReadFile(m_handle, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            if (m_stopping)
                break;
            if (meansGone(code)) {
                reportGone(code);
                break;
            }
            // A purge aborts a read; anything else passing is retried.
            ::Sleep(ReadWaitMs);
            continue;
        }
        if (got == 0) {
            // A read that comes back empty at once, again and again, would
            // spin; the device's own time-out is what we expected.
            if (::GetTickCount() - started < 1)
                ::Sleep(ReadWaitMs);
            continue;
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buffer, static_cast<qsizetype>(got));
        announceArrival();
        m_arrived.notify_all();
    }
}

bool cnComm::Device::waitForRoom()
{
    // What the worker has not read yet is bounded: while it sends (and so
    // does not read), a board that floods the line fills the device's queue,
    // whose driver then drops the bytes, as a real line's does.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_roomForMore.wait(lock, [this] { return m_received.size() < ReadBufferSize || m_stopping; });
    return !m_stopping;
}

void cnComm::Device::reportGone(DWORD code)
{
    m_goneError = code;
    m_arrived.notify_all();
    const unsigned opening = m_opening.load();
    // The worker learns it on its own thread, behind the arrivals already
    // announced.
    QMetaObject::invokeMethod(
        m_owner,
        [this, opening] {
            if (opening == m_opening.load())
                releaseLost();
        },
        Qt::QueuedConnection);
}

int cnComm::Device::take(char* buffer, int maxBytes, int waitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // While we wait here, bytes that show up are ours to take: they need no
    // announcement of their own.
    m_notifyPending = true;
    if (m_received.isEmpty())
        m_arrived.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                           [this] { return !m_received.isEmpty() || m_stopping || m_goneError != 0; });
    const int taken = static_cast<int>(std::min<qsizetype>(maxBytes, m_received.size()));
    std::copy_n(m_received.constData(), taken, buffer);
    m_received.remove(0, taken);
    m_roomForMore.notify_all();
    // What did not fit is announced again, or the last bytes of a burst
    // would wait for an arrival that never comes.
    m_notifyPending = false;
    announceArrival();
    return taken;
}

cnComm::cnComm(QObject* parent) : QObject(parent), m_device(std::make_unique<Device>(this))
{
}

cnComm::~cnComm()
{
    close();
}

bool cnComm::open(unsigned portNumber, const char* settings)
{
    const QString device = PortDirectory::devicePath(portNumber);
    // Reopening the device it holds (a speed switch) keeps the handle, so no
    // one can take the port in between.
    const bool sameDevice = m_device->isOpen() && !m_lost && !device.isEmpty() && device == m_devicePath;
    if (!sameDevice)
        close();
    m_lastError.clear();
    m_bytesWritten.store(0, std::memory_order_relaxed);
    m_bytesRead.store(0, std::memory_order_relaxed);

    if (device.isEmpty()) {
        m_lastError = QStringLiteral("COM%1 has no device on this machine.").arg(portNumber);
        return false;
    }
    LineSettings line;
    if (!parseSettings(settings, &line) || (sameDevice && !m_device->reconfigure(line))) {
        close();
        m_lastError = QStringLiteral("The line settings \"%1\" are not valid.").arg(QLatin1String(settings));
        return false;
    }
    if (sameDevice)
        return true;
    DWORD error = 0;
    if (!m_device->open(device, line, &error)) {
        if (error == 0)
            m_lastError =
                QStringLiteral("The line settings \"%1\" are not valid.").arg(QLatin1String(settings));
        else
            m_lastError = QStringLiteral("COM%1 (%2) cannot be opened: %3")
                              .arg(portNumber)
                              .arg(device, DeviceAccess::describeOpenFailure(
                                               device, openFailureOf(error),
                                               FileError::systemMessage(static_cast<int>(error))));
        return false;
    }
    m_portNumber = portNumber;
    m_devicePath = device;
    m_device->startWatching(m_target, m_receivedMessage, portNumber);
    return true;
}

bool cnComm::isOpen() const
{
    return m_device->isOpen();
}

void cnComm::close()
{
    m_device->release();
    m_lost = false;
    m_lastError.clear();
}

int cnComm::read(char* buffer, int maxBytes, int waitMs)
{
    if (!m_device->isOpen() || m_lost)
        return 0;
    const int taken = m_device->take(buffer, maxBytes, waitMs);
    if (taken > 0)
        m_bytesRead.fetch_add(std::uint64_t(taken), std::memory_order_relaxed);
    return taken;
}

bool cnComm::write(const char* data, int size)
{
    if (m_lost)
        return false; // m_lastError says that the device has gone
    if (!m_device->isOpen()) {
        // After a failed open the reason is already in m_lastError.
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("COM%1 is not open.").arg(m_portNumber);
        return false;
    }
    if (stopRequested())
        return giveUpForStop();
    // The system sends what a write hands it before the write returns, or
    // returns after StopPollMs with what it has sent so far. Between the
    // pieces the stop flag is looked at; a line that takes nothing at all
    // for the stall limit has failed.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (size > 0) {
        DWORD written = 0;
        const DWORD piece = std::min<DWORD>(static_cast<DWORD>(size), WritePieceLimit);
        if (!::WriteFile(m_device->handle(), data, piece, &written, nullptr)) {
            const DWORD code = ::GetLastError();
            if (meansGone(code) || m_device->goneError() != 0) {
                m_device->releaseLost();
                return false;
            }
            m_lastError = QStringLiteral("%1 refused the data: %2.")
                              .arg(portLabel(), FileError::systemMessage(static_cast<int>(code)));
            return false;
        }
        if (written > 0) {
            data += written;
            size -= static_cast<int>(written);
            m_bytesWritten.fetch_add(written, std::memory_order_relaxed);
            sinceProgress.restart();
        }
        if (stopRequested())
            return giveUpForStop();
        if (written == 0 && sinceProgress.elapsed() > m_writeStallLimitMs) {
            m_lastError =
                QStringLiteral("%1 accepted no data for %2 ms.").arg(portLabel()).arg(m_writeStallLimitMs);
            return false;
        }
    }
    return true;
}

void cnComm::discardUnsentOutput()
{
    if (m_device->isOpen())
        ::PurgeComm(m_device->handle(), PURGE_TXABORT | PURGE_TXCLEAR);
}

void cnComm::Device::releaseLost()
{
    if (m_owner->m_lost || !isOpen())
        return;
    m_owner->declareLost();
    release();
}
