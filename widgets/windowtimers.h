#pragma once

#include <QBasicTimer>
#include <QObject>

#include <array>

// The window's two timers, by the ids that the progress display knows
// them by: the 100 ms estimate of a burst and the one-second watchdog.
// The display asks this object to start and stop them and is told each
// time one runs out, so that tests drive the time-outs tick by tick
// instead of waiting for them.
class WindowTimers : public QObject
{
    Q_OBJECT

public:
    enum Id { IDT_ESTIMATE = 0, IDT_WATCHDOG = 1 };

    using QObject::QObject;

    // Starts (or restarts) timer id with the period; a running timer starts
    // its period afresh.
    virtual void start(Id id, int periodMs) = 0;
    virtual void stop(Id id) = 0;
    virtual bool isActive(Id id) const = 0;

Q_SIGNALS:
    void timeout(WindowTimers::Id id);
};

// The real clock: Qt timers on the thread of this object.
class QtWindowTimers : public WindowTimers
{
public:
    using WindowTimers::WindowTimers;

    void start(Id id, int periodMs) override;
    void stop(Id id) override;
    bool isActive(Id id) const override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::array<QBasicTimer, 2> m_timers;
};
