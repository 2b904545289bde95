#pragma once

#include "records/outbox.h"
#include "records/recordtarget.h"
#include "records/sqlconnection.h"

#include <QBasicTimer>
#include <QObject>
#include <QString>

// Forwards the outbox's units bound for one server, on a thread of its own
// (with connections of its own: Qt SQL's belong to one thread): oldest
// first, a batch per server transaction, each unit inserted once by its
// unit id (a unit the server holds already is left as it is), and removed
// from the outbox only once the server has committed it. A process killed
// between the two sends that batch again, and the server keeps each unit
// once. A server that is down, unreachable or refuses the password is tried
// again later, more and more seldom (at most every RetryMaxMs), the units
// wait, and progress() says why.
class Forwarder : public QObject
{
    Q_OBJECT

public:
    // Units per server transaction.
    static constexpr int BatchSize = 50;
    static constexpr int RetryMinMs = 1000;
    static constexpr int RetryMaxMs = 15000;
    // How soon a failed attempt is made again while a front end waits for
    // the outbox to empty.
    static constexpr int UrgentRetryMs = 300;

    Forwarder(const RecordTarget& target, const QString& outboxPath);

    // Slots for the owner's thread, called queued.
    Q_INVOKABLE void forwardNow();
    Q_INVOKABLE void setUrgent(bool urgent);

Q_SIGNALS:
    // After each attempt and batch: how many units wait for the server, and
    // why (empty while none wait or the forwarding goes well).
    void progress(int waiting, const QString& reason);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void attempt();
    bool openServer(QString* reason);
    bool forwardBatch(const std::vector<Outbox::Entry>& entries, QString* reason);
    void failed(const QString& reason);
    int countWaiting();

    RecordTarget m_target;
    QString m_where;
    QString m_outboxPath;
    Outbox m_outbox;
    bool m_outboxOpen = false;
    SqlConnection m_server;
    QBasicTimer m_retryTimer;
    int m_retryMs = RetryMinMs;
    bool m_urgent = false;
};

// How a server target is named in messages: its URL, which carries no
// password.
QString ServerName(const RecordTarget& target);
