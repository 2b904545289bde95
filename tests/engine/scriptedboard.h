#pragma once

#include "testboard.h"

#include <QList>

#include <memory>

// A board on a scripted line: the worker's serial line (base/serialline.h)
// is an object of this test, with no device, pseudo-terminal or system
// serial kit behind it, so the engine's state machine runs in-process on
// every system. The line behaves towards the worker as the serial kit does:
// an arrival (write) is announced with the line's received message, once
// until it is read, and announced again while bytes are left after a read;
// unplug() posts the lost message; a write that the board does not take
// (pauseReading) waits until it does, the stop flag is raised or the stall
// limit passes. The board records what the worker writes, write by write.
//
// The board stands for COM comNumber; opening any other number fails as a
// port without a device does. It must outlive the engine that uses its line.
class ScriptedBoard : public TestBoard
{
public:
    explicit ScriptedBoard(unsigned comNumber);
    ~ScriptedBoard() override;
    ScriptedBoard(const ScriptedBoard&) = delete;
    ScriptedBoard& operator=(const ScriptedBoard&) = delete;

    EngineThread::LineFactory hostLine() override;
    QString devicePath() const override;

    // One arrival: the bytes reach the host's line at once, as one piece.
    // Bytes sent while the host has the line closed are lost, as a real
    // line's are at the next open.
    void write(const QByteArray& bytes) override;
    QByteArray take(int count, int timeoutMs = 10000) override;
    QByteArray takeAll() override;
    int hostInputQueued() const override;
    bool waitUntilHostCanRead(int count, int timeoutMs = 10000) const override;
    void discardHostInput() override;
    void pauseReading() override;
    void resumeReading() override;
    // The line is lost for good: the host's open of the number fails.
    void unplug() override;
    int lineSpeed() const override;

    // While held, arrivals wait in the line unannounced, as they do in a
    // real kit until its thread gets round to them; the release announces
    // what waits.
    void holdNotices();
    void releaseNotices();

    // The size of every write the line accepted, in order, since the board
    // was made.
    QList<int> writeSizes() const;
    // Whether the host has the line open.
    bool hostHasLineOpen() const;

    struct Wire; // what the board and the host's line share

private:
    std::shared_ptr<Wire> m_wire;
};
