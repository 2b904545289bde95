/*
 * Commits each board's row to an outbox and leaves the sending to a Forwarder on a second thread,
 * which is woken by queued calls and answers through progress(). start() has to succeed before
 * boards are stored. The waiting count and its reason are kept on the store's own thread, and
 * onProgress() takes the count from the outbox whenever that can be read.
 */
#include "records/serverstore.h"

#include "records/forwarder.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

// How long the store's end waits for the forwarder's thread: a server call
// in hand ends within libpq's connect time-out.
constexpr int ThreadEndMs = 15000;

} // namespace

ServerStore::ServerStore(const RecordTarget& target, const StationIdentity& station)
    : RecordStore(target, station)
{
    m_thread.setObjectName(QStringLiteral("record forwarder"));
}

ServerStore::~ServerStore()
{
    // The thread does not run if start() was never called or could not open the outbox.
    if (!m_thread.isRunning())
        return;
    // quit() takes effect only once the thread is back in its event loop; the interruption request
    // is for a call still running.
    m_thread.requestInterruption();
    m_thread.quit();
    m_thread.wait(ThreadEndMs);
}

bool ServerStore::start(const QString& outboxPath, QString* error)
{
    if (!m_outbox.open(outboxPath, error))
        return false;
    m_waiting = std::max(0, m_outbox.waiting(m_target.text));
    m_forwarder = new Forwarder(m_target, outboxPath);
    m_forwarder->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_forwarder, &QObject::deleteLater);
    connect(m_forwarder, &Forwarder::progress, this, &ServerStore::onProgress);
    m_thread.start();
    QMetaObject::invokeMethod(m_forwarder, &Forwarder::forwardNow, Qt::QueuedConnection);
    return true;
}

bool ServerStore::store(const JobRecord& record, QString* error)
{
    if (!m_outbox.enqueue(m_target.text, MakeUnitRow(record, m_station), error))
        return false;
    // The sum matters only if the outbox cannot be counted; otherwise onProgress() replaces it.
    onProgress(m_waiting + 1, m_reason);
    QMetaObject::invokeMethod(m_forwarder, &Forwarder::forwardNow, Qt::QueuedConnection);
    return true;
}

// The forwarder's count may be older than a unit stored since: the outbox
// itself is counted again.
void ServerStore::onProgress(int waiting, const QString& reason)
{
    const int counted = m_outbox.waiting(m_target.text);
    if (counted >= 0)
        waiting = counted;
    if (waiting == m_waiting && reason == m_reason)
        return;
    m_waiting = waiting;
    m_reason = waiting > 0 ? reason : QString();
    Q_EMIT waitingChanged(m_waiting, m_reason);
}

bool ServerStore::finishForwarding(int ms)
{
    onProgress(m_waiting, m_reason);
    if (m_waiting == 0)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The time is a bound on waiting without progress: a long queue that
    // moves is forwarded to its end.
    int least = m_waiting;
    // With 5 boards waiting, a newly stored sixth leaves the deadline running, and so does the
    // return to 5; reaching 4 starts the full ms again.
    const QMetaObject::Connection done =
        connect(this, &RecordStore::waitingChanged, &loop, [&loop, &deadline, &least, ms](int count) {
            if (count == 0)
                loop.quit();
            else if (count < least)
                deadline.start(ms);
            least = std::min(least, count);
        });
    QMetaObject::invokeMethod(
        m_forwarder, [forwarder = m_forwarder] { forwarder->setUrgent(true); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(m_forwarder, &Forwarder::forwardNow, Qt::QueuedConnection);
    deadline.start(ms);
    // The nested loop delivers the forwarder's queued progress() to onProgress(), whose
    // waitingChanged() drives the lambda above.
    loop.exec();
    // The lambda refers to locals of this call, so the connection must not outlive them.
    disconnect(done);
    QMetaObject::invokeMethod(
        m_forwarder, [forwarder = m_forwarder] { forwarder->setUrgent(false); }, Qt::QueuedConnection);
    onProgress(m_waiting, m_reason);
    return m_waiting == 0;
}
