#pragma once

#include "engine/enginethread.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The target board's end of the serial cable, played by a test: what the
// engine's fixture (enginefixture.h) needs of a board, whichever line
// carries it. A ScriptedBoard (scriptedboard.h) is the worker's line itself,
// in-process on every system; a PtyBoard (ptyboard.h) is a pseudo-terminal
// that the system's serial kit opens, on Linux.
class TestBoard
{
public:
    virtual ~TestBoard() = default;

    // The line the worker is to talk through, for EngineThread; none where
    // the worker opens the board with its own serial kit.
    virtual EngineThread::LineFactory hostLine() { return {}; }

    // The device behind the board's COM number, as the host's errors name it.
    virtual QString devicePath() const = 0;

    // Sends bytes to the host.
    virtual void write(const QByteArray& bytes) = 0;

    // The next count bytes that the host sent; waits for them up to
    // timeoutMs and returns what came when they do not (a test then fails
    // on the comparison, not on a hang).
    virtual QByteArray take(int count, int timeoutMs = 10000) = 0;
    // Everything the host sent that has not been taken yet.
    virtual QByteArray takeAll() = 0;

    // Received bytes that wait for the host to read them, and a wait until
    // there are at least count of them.
    virtual int hostInputQueued() const = 0;
    virtual bool waitUntilHostCanRead(int count, int timeoutMs = 10000) const = 0;

    // Throws away what the host has not read, so that a write blocked on a
    // full line returns when the host no longer reads.
    virtual void discardHostInput() = 0;

    // Stops taking what the host sends, so that the host's writes stall,
    // and takes it again.
    virtual void pauseReading() = 0;
    virtual void resumeReading() = 0;

    // The device disappears under the host.
    virtual void unplug() = 0;

    // The host's line speed in baud while it has the line open.
    virtual int lineSpeed() const = 0;
};

// The four bytes of a reply frame.
inline QByteArray Frame(char kind, std::uint8_t argument)
{
    const char bytes[4] = {char(0xFE), kind, char(argument), char(0xFF)};
    return QByteArray(bytes, 4);
}
