#pragma once

#include "base/threadhandover.h"

#include <QCoreApplication>
#include <QEvent>

// A message posted to the queue of the thread that a receiver lives in, as
// window and thread messages are posted on other platforms: a QEvent whose
// type is the message's value (at or above QEvent::User), carrying wParam
// and lParam. Messages queue behind one another in the order they were
// posted, whichever thread posted them.
class PostedMessage : public QEvent
{
public:
    PostedMessage(int message, quintptr wParam = 0, qintptr lParam = 0)
        : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam)
    {
    }

    // Whichever thread deletes the message (its receiver's, or the one that
    // discards it unhandled) takes it over first.
    ~PostedMessage() override { TakeOverFromThread(this); }

    int message() const { return static_cast<int>(type()); }
    quintptr wParam() const { return m_wParam; }
    qintptr lParam() const { return m_lParam; }

private:
    quintptr m_wParam;
    qintptr m_lParam;
};

// Posts an event to the queue of the receiver's thread; the event is
// complete before it is handed over (see threadhandover.h).
inline void PostEvent(QObject* receiver, QEvent* event)
{
    HandOverToThread(event);
    QCoreApplication::postEvent(receiver, event);
}

// Posts a message to the queue of the thread that receiver lives in.
inline void PostQueuedMessage(QObject* receiver, int message, quintptr wParam = 0, qintptr lParam = 0)
{
    PostEvent(receiver, new PostedMessage(message, wParam, lParam));
}

// What a receiver calls first in its event(): takes over an event that
// PostEvent handed over, and gives it as a PostedMessage when it is one.
inline const PostedMessage* ReceivedMessage(const QEvent* event)
{
    TakeOverFromThread(event);
    return dynamic_cast<const PostedMessage*>(event);
}
