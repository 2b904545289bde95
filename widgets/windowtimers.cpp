#include "widgets/windowtimers.h"

#include <QTimerEvent>

void QtWindowTimers::start(Id id, int periodMs)
{
    m_timers[id].start(periodMs, Qt::PreciseTimer, this);
}

void QtWindowTimers::stop(Id id)
{
    m_timers[id].stop();
}

bool QtWindowTimers::isActive(Id id) const
{
    return m_timers[id].isActive();
}

void QtWindowTimers::timerEvent(QTimerEvent* event)
{
    for (int id = 0; id < int(m_timers.size()); ++id) {
        if (m_timers[id].timerId() == event->timerId()) {
            Q_EMIT timeout(static_cast<Id>(id));
            return;
        }
    }
    WindowTimers::timerEvent(event);
}
