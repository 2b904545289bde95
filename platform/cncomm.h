#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

// The serial port object of the worker thread. It is created in, and used
// only from, the worker's thread. It tells its notification target about
// received bytes by posting WM_COM_RECEIVE (wParam the port number), so that
// arrivals queue behind the other messages of that thread, and about a
// device that has gone by posting WM_COM_LOST.
class cnComm : public QObject
{
    Q_OBJECT

public:
    explicit cnComm(QObject* parent = nullptr);
    ~cnComm() override;

    void setNotificationTarget(QObject* target);

    // Opens COM portNumber (resolved through the port directory) with a
    // settings text such as "115200,n,8,1": no flow control, DTR and RTS
    // off, both queues discarded. An open port is closed first.
    bool open(unsigned portNumber, const char* settings);
    bool isOpen() const;
    // Discards output not yet transmitted, then closes the device.
    void close();

    // Takes up to maxBytes of the bytes received; when none are waiting,
    // waits up to waitMs for some. Returns the number taken.
    int read(char* buffer, int maxBytes, int waitMs);

    // Hands the bytes to the operating system before it returns (Qt would
    // otherwise keep them queued until the event loop runs again, and the
    // engine sends whole images inside one handler). False when the device
    // refused them or accepted nothing for WriteStallLimitMs.
    bool write(const char* data, int size);

    unsigned portNumber() const { return m_portNumber; }
    QString deviceName() const { return m_port.portName(); }
    // A sentence that says why the last open or write failed.
    QString lastError() const { return m_lastError; }

    static constexpr int WriteStallLimitMs = 10000;

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void postToTarget(int message);
    bool applySettings(const char* settings);

    QSerialPort m_port;
    QObject* m_target = nullptr;
    unsigned m_portNumber = 0;
    bool m_notifyPending = false;
    QString m_lastError;
};
