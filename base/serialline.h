#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

class QObject;

// The serial line as the download engine sees it: what the worker
// (engine/disposalthread.h) asks of its port. The system's serial kit
// (platform/cncomm.h) is the line of every job; tests give the worker a
// scripted one, so that the engine's state machine runs in-process on any
// system without a device.
//
// A line is created in, and used only from, the worker's thread; only its
// byte counters and the owner's stop flag are touched from other threads.
// It tells its notification target about received bytes by posting a
// message (wParam the port number), so that arrivals queue behind the other
// messages of that thread, and about a device that has gone by posting
// another; the owner chooses both message values.
class SerialLine
{
public:
    virtual ~SerialLine() = default;

    virtual void setNotificationTarget(QObject* target, int receivedMessage, int lostMessage) = 0;
    // A flag of the owner's, set from any thread to stop what the line is
    // doing: while it is set, write() takes nothing more, discards the
    // output not yet transmitted and returns false at once (within one
    // wait step of a write in progress).
    virtual void setStopFlag(const std::atomic<bool>* flag) = 0;

    // Opens COM portNumber with a settings text such as "115200,n,8,1". An
    // open line is closed first; a reopen of the same device (a speed
    // switch) keeps it.
    virtual bool open(unsigned portNumber, const char* settings) = 0;
    virtual bool isOpen() const = 0;
    // Discards output not yet transmitted, then closes the device.
    virtual void close() = 0;

    // Takes up to maxBytes of the bytes received; when none are waiting,
    // waits up to waitMs for some. Returns the number taken.
    virtual int read(char* buffer, int maxBytes, int waitMs) = 0;

    // Hands the bytes to the line before it returns. False when the line is
    // not open, the device has gone or refused the data, or accepted nothing
    // for the stall limit; lastError() then says why. Also false when the
    // stop flag is set.
    virtual bool write(const char* data, int size) = 0;

    // True from the moment the device was found gone until the next close
    // or open. The lost message has been posted by then.
    virtual bool isLost() const = 0;

    // A sentence that says why the last open or write failed, or why the
    // device was found gone; it names the port.
    virtual QString lastError() const = 0;

    // The bytes that went over the line since the last open, both ways.
    // Readable from any thread.
    virtual std::uint64_t bytesWritten() const = 0;
    virtual std::uint64_t bytesRead() const = 0;

    // How long a write may find the line taking nothing before it fails;
    // tests shorten it so that a stalled line fails quickly.
    virtual void setWriteStallLimitMs(int ms) = 0;
};
