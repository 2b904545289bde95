#pragma once

#include "testboard.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <termios.h>

// The target board's end of the serial cable, played by a test: the master
// side of a pseudo-terminal whose slave device is registered, for this
// process only, as COM comNumber. A reader thread collects everything the
// host sends, so the host's writes never stall unless a test pauses it.
//
// The board keeps a descriptor of the slave open, so the line survives the
// host closing and reopening its port, and holds it in raw mode, so bytes
// written while the host has the port closed are not echoed back.
class PtyBoard : public TestBoard
{
public:
    explicit PtyBoard(unsigned comNumber);
    ~PtyBoard() override;
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    unsigned comNumber() const { return m_comNumber; }
    QString devicePath() const override { return m_devicePath; }

    // Sends bytes to the host (blocks while the line is full).
    void write(const QByteArray& bytes) override;

    QByteArray take(int count, int timeoutMs = 10000) override;
    QByteArray takeAll() override;

    // The bytes wait in the host's device until the host reads them.
    int hostInputQueued() const override;
    bool waitUntilHostCanRead(int count, int timeoutMs = 10000) const override;

    void discardHostInput() override;

    // Stops draining the line, so that the host's writes fill it up.
    void pauseReading() override;
    void resumeReading() override;

    // The master side closes.
    void unplug() override;
    bool isPlugged() const { return m_master >= 0; }

    int lineSpeed() const override;

    // The line speed of the device while no host has it open; a host's
    // close puts it back.
    static constexpr speed_t IdleSpeed = B300;
    // The host's line settings as the device holds them.
    speed_t outputSpeed() const;

private:
    void readLoop();

    unsigned m_comNumber;
    int m_master = -1;
    int m_slave = -1;
    QString m_devicePath;

    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    int m_wakePipe[2] = {-1, -1};

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    QByteArray m_received;
};
