#include "job/workerboxqueue.h"

#include "base/postedmessage.h"

#include <QEvent>

#include <algorithm>

namespace {

const QEvent::Type BoxesWaitingType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type BeepType = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

WorkerBoxQueue::WorkerBoxQueue(QObject* receiver, bool workerWaits)
    : m_receiver(receiver), m_workerWaits(workerWaits)
{
}

int WorkerBoxQueue::boxesWaitingEvent()
{
    return BoxesWaitingType;
}

int WorkerBoxQueue::beepEvent()
{
    return BeepType;
}

void WorkerBoxQueue::showBox(WorkerBox kind, const QString& text)
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return;
    const quint64 ticket = ++m_queued;
    m_pending.push_back({ticket, kind, text});
    PostEvent(m_receiver, new QEvent(BoxesWaitingType));
    if (m_workerWaits)
        m_answered.wait(lock, [&] { return m_closed || m_delivered >= ticket; });
}

void WorkerBoxQueue::beep()
{
    PostEvent(m_receiver, new QEvent(BeepType));
}

std::optional<WorkerBoxQueue::Box> WorkerBoxQueue::takeNext()
{
    std::lock_guard lock(m_mutex);
    if (m_pending.empty())
        return std::nullopt;
    Box box = m_pending.front();
    m_pending.pop_front();
    return box;
}

void WorkerBoxQueue::markDelivered(quint64 ticket)
{
    {
        std::lock_guard lock(m_mutex);
        m_delivered = std::max(m_delivered, ticket);
    }
    m_answered.notify_all();
}

void WorkerBoxQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_answered.notify_all();
}
