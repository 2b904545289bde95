#pragma once

#include "base/serialline.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

// The serial port object of the worker thread: the system's serial line
// (base/serialline.h). It is created in, and used only from, the worker's
// thread. It tells its notification target about received bytes by posting
// a message (wParam the port number), so that arrivals queue behind the
// other messages of that thread, and about a device that has gone by
// posting another; the owner chooses both message values, so this layer
// knows nothing of the engine above it.
//
// The device itself is a private object of the system's source
// (cncomm_unix.cpp, cncomm_win.cpp), so this header names no serial library.
class cnComm : public QObject, public SerialLine
{
    Q_OBJECT

public:
    explicit cnComm(QObject* parent = nullptr);
    ~cnComm() override;

    void setNotificationTarget(QObject* target, int receivedMessage, int lostMessage) override;
    // A flag of the owner's, set from any thread to stop what the port is
    // doing: while it is set, write() takes nothing more, discards the
    // output not yet transmitted and returns false at once (within one
    // wait step of a write in progress).
    void setStopFlag(const std::atomic<bool>* flag) override { m_stopFlag = flag; }

    // Opens COM portNumber (resolved through the port directory) with a
    // settings text such as "115200,n,8,1": no flow control, DTR and RTS
    // off, both queues discarded. An open port is closed first. The device
    // is the port's alone while it is open: another job or program that
    // holds it, under whatever name, makes the open fail as "in use" before
    // the line is touched, and every other opener is refused meanwhile
    // (Linux: PortClaim; Windows: the port opened without sharing). A
    // reopen of the same device (a speed switch) keeps it.
    bool open(unsigned portNumber, const char* settings) override;
    bool isOpen() const override;
    // Discards output not yet transmitted, then closes the device.
    void close() override;

    // Takes up to maxBytes of the bytes received; when none are waiting,
    // waits up to waitMs for some. Returns the number taken.
    int read(char* buffer, int maxBytes, int waitMs) override;

    // Hands the bytes to the operating system before it returns (Qt would
    // otherwise keep them queued until the event loop runs again, and the
    // engine sends whole images inside one handler). False when the port is
    // not open, the device has gone or refused the data, or accepted nothing
    // for writeStallLimitMs(); lastError() then says why. Also false when
    // the stop flag is set (see setStopFlag).
    bool write(const char* data, int size) override;

    // True from the moment the device was found gone (adapter unplugged,
    // far end of a pseudo-terminal closed) until the next close or open.
    // The lost message has been posted by then.
    bool isLost() const override { return m_lost; }

    // "COM3 (/dev/ttyUSB0)": how errors name the port to the operator.
    QString portLabel() const;
    // A sentence that says why the last open or write failed, or why the
    // device was found gone.
    QString lastError() const override { return m_lastError; }

    // The bytes that went over the line since the last open, both ways: what
    // a job really cost on the wire. Readable from any thread.
    std::uint64_t bytesWritten() const override { return m_bytesWritten.load(std::memory_order_relaxed); }
    std::uint64_t bytesRead() const override { return m_bytesRead.load(std::memory_order_relaxed); }

    // The most of the board's bytes that the port keeps for the worker to
    // read: a board that floods the line while the worker sends (and so
    // does not read) costs no more memory than this. Beyond it the bytes
    // wait in the device, whose driver drops them as a real line's does.
    static constexpr int ReadBufferSize = 65536;

    static constexpr int WriteStallLimitMs = 10000;
    // A write fills what the system can hold, then waits this long at most
    // for room before it offers more. A real port's driver ends the wait as
    // soon as it has room; a pseudo-terminal (18 KiB, 1.6 s at 115200 baud)
    // does not, and there a short wait would wake the worker to look many
    // times a second, which a gang of many ports pays for. The stop flag
    // bounds the wait more tightly still: no wait step is longer than
    // StopPollMs.
    static constexpr int MaxWriteWaitMs = 500;
    int writeStallLimitMs() const { return m_writeStallLimitMs; }
    // Tests shorten the limit so that a stalled line fails quickly.
    void setWriteStallLimitMs(int ms) override { m_writeStallLimitMs = ms; }

private:
    // A settings text taken apart: "115200,n,8,1".
    struct LineSettings
    {
        enum class StopBits { One, OneAndHalf, Two };
        int baud = 0;
        char parity = 'n'; // n, e, o, m or s
        int dataBits = 8;
        StopBits stopBits = StopBits::One;
    };
    // False when the text is not of that form.
    static bool parseSettings(const char* settings, LineSettings* out);

    class Device; // the open device and what the system needs to watch it
    friend class Device;

    void postToTarget(int message);
    // Marks the device gone and tells the target; the system's source then
    // releases the device.
    void declareLost();
    // How often a write that waits for the line looks at the stop flag: no
    // wait step of a write is longer. A stop is seen within a tenth of a
    // second (1.2 KB of line at 115200 baud); far shorter steps wake a
    // 64-port gang's workers thousands of times a second.
    static constexpr int StopPollMs = 100;
    bool stopRequested() const { return m_stopFlag && m_stopFlag->load(); }
    // Discards the output not yet transmitted; false, with the reason.
    bool giveUpForStop();
    // The system's part of that: what was handed over but has not left yet
    // is dropped.
    void discardUnsentOutput();

    std::unique_ptr<Device> m_device;
    QObject* m_target = nullptr;
    int m_receivedMessage = 0;
    int m_lostMessage = 0;
    unsigned m_portNumber = 0;
    QString m_devicePath;
    bool m_lost = false;
    int m_writeStallLimitMs = WriteStallLimitMs;
    const std::atomic<bool>* m_stopFlag = nullptr;
    QString m_lastError;
    std::atomic<std::uint64_t> m_bytesWritten{0};
    std::atomic<std::uint64_t> m_bytesRead{0};
};
