#pragma once

// Tests that drive a real Qt event loop wait for what they expect by
// processing events until it holds, never by sleeping for a guessed time.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// Processes events until done() holds (true), or gives up after timeoutMs.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
