#pragma once

#include "records/outbox.h"
#include "records/recordstore.h"

#include <QThread>

class Forwarder;

// Records bound for a PostgreSQL server: store() commits each board to the
// station's outbox and returns (a server that is down never holds up a
// job); a forwarder on its own thread sends them on (forwarder.h). What
// waits, and why, is told by waitingChanged().
class ServerStore : public RecordStore
{
    Q_OBJECT

public:
    ServerStore(const RecordTarget& target, const StationIdentity& station);
    ~ServerStore() override;

    // Opens the outbox and starts forwarding what waits there already.
    bool start(const QString& outboxPath, QString* error);

    bool store(const JobRecord& record, QString* error) override;
    int waiting() const override { return m_waiting; }
    QString waitingReason() const override { return m_reason; }
    bool finishForwarding(int ms) override;

private:
    void onProgress(int waiting, const QString& reason);

    Outbox m_outbox;
    QThread m_thread;
    Forwarder* m_forwarder = nullptr;
    int m_waiting = 0;
    QString m_reason;
};
