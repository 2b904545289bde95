#pragma once

#include "engine/workerboxes.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

class QObject;

// The worker's boxes on their way to the front end's thread. showBox runs
// on the worker's thread: it queues the box, wakes the front end's thread
// (a posted event to `receiver`) and, when the worker must wait, sleeps
// until that thread has delivered the box or the queue is closed. A closed
// queue answers every box at once, so the worker's thread can always end.
class WorkerBoxQueue : public WorkerBoxes
{
public:
    struct Box
    {
        quint64 ticket = 0;
        WorkerBox kind = WorkerBox::JobError;
        QString text;
    };

    // receiver gets an event of boxesWaitingEvent() for every box queued,
    // and one of beepEvent() for every beep.
    WorkerBoxQueue(QObject* receiver, bool workerWaits);

    static int boxesWaitingEvent();
    static int beepEvent();

    // The worker's thread.
    void showBox(WorkerBox kind, const QString& text) override;
    void beep() override;

    // The front end's thread: the oldest box not yet delivered, and the word
    // that it has been (the worker waiting for it goes on).
    std::optional<Box> takeNext();
    void markDelivered(quint64 ticket);
    // From now on no box waits.
    void close();

private:
    QObject* m_receiver;
    const bool m_workerWaits;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::deque<Box> m_pending;
    quint64 m_queued = 0;
    quint64 m_delivered = 0;
    bool m_closed = false;
};
