/*
 * Carries bytes between a test's board and the worker's serial line through one shared,
 * mutex-guarded state, with no device behind it. The board's write() fills one queue and posts a
 * message to the host's target, and the line's read() empties that queue. In the other direction
 * the line's write() fills a second queue, from which take() and takeAll() draw. A single
 * condition variable wakes waiting reads, writes and takes, so code that changes what they wait
 * for has to notify it. The host must have opened the line before the board's bytes are accepted.
 */
#include "scriptedboard.h"

#include "base/postedmessage.h"
#include "base/serialline.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

// State shared by the board and the lines made for it. Apart from the constant comNumber, its
// fields are read and written with the mutex held, since the test and the worker may run on
// different threads.
struct ScriptedBoard::Wire
{
    explicit Wire(unsigned number) : comNumber(number) {}

    // Posts the host's received message unless one is still on its way.
    void announceArrival()
    {
        // The caller must hold the mutex. Three arrivals in a row post one message, because
        // notifyPending stays set until a read, an open or a close clears it.
        if (notifyPending || noticesHeld || toHost.isEmpty() || !target)
            return;
        notifyPending = true;
        PostQueuedMessage(target, receivedMessage, comNumber, 0);
    }

    QString label() const { return QStringLiteral("COM%1 (scripted line)").arg(comNumber); }

    const unsigned comNumber;
    // Mutable, so that const queries such as isOpen() and hostInputQueued() can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    // The host's end.
    QObject* target = nullptr;
    int receivedMessage = 0;
    int lostMessage = 0;
    bool open = false;
    // Set by unplug() while open stays true; an open or a close by the host clears it.
    bool lost = false;
    int baud = 0;
    // True while a posted message awaits its read, and also during a read, which collects new
    // bytes itself.
    bool notifyPending = false;
    bool noticesHeld = false;
    QString lastError;

    // The board's end.
    bool plugged = true;
    // False while the board is paused; the line's write() then holds its bytes back.
    bool reading = true;
    QByteArray toHost;
    QByteArray fromHost;
    QList<int> writeSizes;
};

namespace {

// The worker's side of the wire.
class ScriptedLine : public SerialLine
{
public:
    explicit ScriptedLine(std::shared_ptr<ScriptedBoard::Wire> wire) : m_wire(std::move(wire)) {}

    void setNotificationTarget(QObject* target, int receivedMessage, int lostMessage) override
    {
        std::lock_guard lock(m_wire->mutex);
        m_wire->target = target;
        m_wire->receivedMessage = receivedMessage;
        m_wire->lostMessage = lostMessage;
    }

    // Only the pointer is kept, so the flag must outlive the line's writes.
    void setStopFlag(const std::atomic<bool>* flag) override { m_stopFlag = flag; }

    // Resets the state of the previous session first, so a failed open leaves the line closed with
    // its own error text and both byte counters at zero.
    bool open(unsigned portNumber, const char* settings) override
    {
        std::lock_guard lock(m_wire->mutex);
        Wire& wire = *m_wire;
        wire.open = false;
        wire.lost = false;
        wire.notifyPending = false;
        wire.lastError.clear();
        m_bytesWritten = 0;
        m_bytesRead = 0;
        if (portNumber != wire.comNumber || !wire.plugged) {
            wire.lastError = QStringLiteral("COM%1 has no device on this machine.").arg(portNumber);
            return false;
        }
        bool ok = false;
        // Only the field before the first comma counts: "115200,n,8,1" gives 115200. Text without
        // a number, zero or a negative speed fails.
        const int baud = QByteArray(settings).split(',').value(0).toInt(&ok);
        if (!ok || baud <= 0) {
            wire.lastError =
                QStringLiteral("The line settings \"%1\" are not valid.").arg(QLatin1String(settings));
            return false;
        }
        // Both directions start empty, as the serial kit's open leaves them.
        wire.toHost.clear();
        wire.open = true;
        wire.baud = baud;
        return true;
    }

    bool isOpen() const override
    {
        std::lock_guard lock(m_wire->mutex);
        return m_wire->open;
    }

    // Clears the loss but not the board's unplugged state, so a later open still fails after
    // unplug(). The notification lets a read or write waiting on another thread see the closed
    // line.
    void close() override
    {
        std::lock_guard lock(m_wire->mutex);
        m_wire->open = false;
        m_wire->lost = false;
        m_wire->notifyPending = false;
        m_wire->lastError.clear();
        m_wire->changed.notify_all();
    }

    int read(char* buffer, int maxBytes, int waitMs) override
    {
        std::unique_lock lock(m_wire->mutex);
        Wire& wire = *m_wire;
        // A closed or lost line returns 0 at once, without the wait.
        if (!wire.open || wire.lost) {
            wire.notifyPending = false;
            return 0;
        }
        // Bytes that come while we wait are ours: no announcement of their own.
        wire.notifyPending = true;
        // The wait releases the mutex, so the board can write meanwhile. It ends early on bytes, a
        // close or a loss, and a negative waitMs counts as no wait.
        wire.changed.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                              [&] { return !wire.toHost.isEmpty() || !wire.open || wire.lost; });
        // With 10 bytes queued and maxBytes 4, this takes 4 and leaves 6. After a timeout or an
        // unplug the queue is empty and 0 bytes are taken.
        const int taken = static_cast<int>(std::min<qsizetype>(maxBytes, wire.toHost.size()));
        std::copy_n(wire.toHost.constData(), taken, buffer);
        wire.toHost.remove(0, taken);
        m_bytesRead += std::uint64_t(taken);
        // Must be cleared before announceArrival(), which posts nothing while it is set. The bytes
        // left over would otherwise stay unannounced.
        wire.notifyPending = false;
        if (wire.open && !wire.lost)
            wire.announceArrival();
        return taken;
    }

    // Takes the whole block or nothing. A false return leaves the reason in lastError, and neither
    // the byte counter nor writeSizes changes.
    bool write(const char* data, int size) override
    {
        std::unique_lock lock(m_wire->mutex);
        Wire& wire = *m_wire;
        // Tested before the open state so that the text unplug() left in lastError stays.
        if (wire.lost)
            return false;
        if (!wire.open) {
            // An earlier error, such as the reason an open failed, is kept because it tells more
            // than this one.
            if (wire.lastError.isEmpty())
                wire.lastError = QStringLiteral("COM%1 is not open.").arg(wire.comNumber);
            return false;
        }
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        // A board that takes nothing holds the write, in steps short enough
        // to see the owner's stop.
        for (;;) {
            // Tested on each pass before the board's state, so a raised flag refuses the write
            // even when the board is reading.
            if (stopRequested()) {
                wire.lastError = QStringLiteral("%1: the job was stopped while sending.").arg(wire.label());
                return false;
            }
            // The mutex was released during the wait, so the line may have been closed or
            // unplugged since the last pass.
            if (wire.lost || !wire.open)
                return false;
            if (wire.reading || size <= 0)
                break;
            // The limit is checked once per pass: with 200 ms and steps of 10 ms, the write gives
            // up on the first pass that finds more than 200 ms gone.
            if (sinceAsked.elapsed() > m_writeStallLimitMs) {
                wire.lastError = QStringLiteral("%1 accepted no data for %2 ms.")
                                     .arg(wire.label())
                                     .arg(m_writeStallLimitMs);
                return false;
            }
            // Raising the stop flag does not notify the condition variable, hence the short
            // timeout. resumeReading(), close() and unplug() end the step early.
            wire.changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        // An empty write succeeds even on a paused board, and is not recorded.
        if (size <= 0)
            return true;
        wire.fromHost.append(data, size);
        // Keeps the write boundaries that fromHost loses: writes of 4 and 1000 bytes give {4,
        // 1000} here, but 1004 joined bytes there.
        wire.writeSizes.append(size);
        m_bytesWritten += std::uint64_t(size);
        wire.changed.notify_all();
        return true;
    }

    bool isLost() const override
    {
        std::lock_guard lock(m_wire->mutex);
        return m_wire->lost;
    }

    QString lastError() const override
    {
        std::lock_guard lock(m_wire->mutex);
        return m_wire->lastError;
    }

    std::uint64_t bytesWritten() const override { return m_bytesWritten; }
    std::uint64_t bytesRead() const override { return m_bytesRead; }
    void setWriteStallLimitMs(int ms) override { m_writeStallLimitMs = ms; }

private:
    using Wire = ScriptedBoard::Wire;

    bool stopRequested() const { return m_stopFlag && m_stopFlag->load(); }

    std::shared_ptr<Wire> m_wire;
    const std::atomic<bool>* m_stopFlag = nullptr;
    int m_writeStallLimitMs = 10000;
    // Atomic because bytesWritten() and bytesRead() read the counters without taking the mutex.
    std::atomic<std::uint64_t> m_bytesWritten{0};
    std::atomic<std::uint64_t> m_bytesRead{0};
};

} // namespace

ScriptedBoard::ScriptedBoard(unsigned comNumber) : m_wire(std::make_shared<Wire>(comNumber))
{
}

ScriptedBoard::~ScriptedBoard() = default;

EngineThread::LineFactory ScriptedBoard::hostLine()
{
    // The factory holds its own share of the wire, and each call makes a new line on that same
    // wire.
    return [wire = m_wire] { return std::make_unique<ScriptedLine>(wire); };
}

QString ScriptedBoard::devicePath() const
{
    return QStringLiteral("scripted line");
}

void ScriptedBoard::write(const QByteArray& bytes)
{
    std::lock_guard lock(m_wire->mutex);
    if (!m_wire->open || m_wire->lost || bytes.isEmpty())
        return;
    // A copy of the bytes' own: no data shared with the test's thread.
    m_wire->toHost.append(bytes.constData(), bytes.size());
    // If a read is already waiting, notifyPending is set and no message is posted; the
    // notification below hands it the bytes instead.
    m_wire->announceArrival();
    m_wire->changed.notify_all();
}

QByteArray ScriptedBoard::take(int count, int timeoutMs)
{
    std::unique_lock lock(m_wire->mutex);
    m_wire->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_wire->fromHost.size() >= count; });
    // After a timeout fewer than count bytes may be there: take(3) with 2 queued returns those 2.
    // Bytes beyond count stay for the next call.
    const QByteArray taken(m_wire->fromHost.constData(), std::min<qsizetype>(count, m_wire->fromHost.size()));
    m_wire->fromHost.remove(0, taken.size());
    return taken;
}

QByteArray ScriptedBoard::takeAll()
{
    std::lock_guard lock(m_wire->mutex);
    QByteArray taken;
    taken.swap(m_wire->fromHost);
    return taken;
}

int ScriptedBoard::hostInputQueued() const
{
    std::lock_guard lock(m_wire->mutex);
    return static_cast<int>(m_wire->toHost.size());
}

bool ScriptedBoard::waitUntilHostCanRead(int count, int timeoutMs) const
{
    std::unique_lock lock(m_wire->mutex);
    // Returns the condition's final value, so false means that the time ran out with fewer than
    // count bytes queued.
    return m_wire->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return m_wire->toHost.size() >= count; });
}

void ScriptedBoard::discardHostInput()
{
    std::lock_guard lock(m_wire->mutex);
    // A message already posted is not withdrawn; a read that follows it may find nothing.
    m_wire->toHost.clear();
}

void ScriptedBoard::pauseReading()
{
    std::lock_guard lock(m_wire->mutex);
    m_wire->reading = false;
}

void ScriptedBoard::resumeReading()
{
    std::lock_guard lock(m_wire->mutex);
    m_wire->reading = true;
    m_wire->changed.notify_all();
}

void ScriptedBoard::unplug()
{
    std::lock_guard lock(m_wire->mutex);
    Wire& wire = *m_wire;
    // Stays false for the life of the board, so each later open fails, even if the line was closed
    // at this moment.
    wire.plugged = false;
    if (!wire.open || wire.lost)
        return;
    wire.lost = true;
    wire.toHost.clear();
    wire.lastError =
        QStringLiteral("%1 has gone: the adapter was unplugged or the device was closed.").arg(wire.label());
    // Posted whatever notifyPending and noticesHeld say, so a loss is reported even while arrivals
    // are held.
    if (wire.target)
        PostQueuedMessage(wire.target, wire.lostMessage, wire.comNumber, 0);
    wire.changed.notify_all();
}

int ScriptedBoard::lineSpeed() const
{
    std::lock_guard lock(m_wire->mutex);
    // A lost line still reports its speed until the host closes it, because unplug() leaves open
    // set.
    return m_wire->open ? m_wire->baud : 0;
}

void ScriptedBoard::holdNotices()
{
    std::lock_guard lock(m_wire->mutex);
    m_wire->noticesHeld = true;
}

void ScriptedBoard::releaseNotices()
{
    std::lock_guard lock(m_wire->mutex);
    m_wire->noticesHeld = false;
    // Announces nothing when no bytes wait or a message is already on its way.
    if (m_wire->open && !m_wire->lost)
        m_wire->announceArrival();
}

QList<int> ScriptedBoard::writeSizes() const
{
    std::lock_guard lock(m_wire->mutex);
    return m_wire->writeSizes;
}

bool ScriptedBoard::hostHasLineOpen() const
{
    std::lock_guard lock(m_wire->mutex);
    return m_wire->open;
}
