#pragma once

#include "job/jobrecordsink.h"
#include "records/recordtarget.h"
#include "records/unitrow.h"

#include <QObject>
#include <QString>

#include <memory>

// The record store: where a station's finished boards go, by what the
// configuration's "JobRecord" (or quorvell-cli's --record) names:
//
//   a plain path (.jsonl or any other)  one JSON line per job, appended
//                                       under a lock, as it always was
//   a path ending in .db or .sqlite     an SQLite database, written directly
//                                       (the station's own database)
//   a postgresql:// URL                 the line's PostgreSQL server: each
//                                       board is committed to the station's
//                                       outbox first and forwarded in the
//                                       background (serverstore.h)
//
// The front ends make one from the plan's record path and hand it to the
// station; a record that cannot be kept is told through the station's own
// record failure. Lives on the front end's thread.
class RecordStore : public QObject, public JobRecordSink
{
    Q_OBJECT

public:
    // The store that text names, ready to take records, or null with *error,
    // a sentence for the operator: a refused target (recordtarget.h), an
    // SQLite file that is not a database or is damaged, a database of a
    // newer schema, a table altered by someone else, an outbox that cannot
    // be used. outboxPath: the outbox of a server target.
    static std::unique_ptr<RecordStore> open(const QString& text, const StationIdentity& station,
                                             QString* error, const QString& outboxPath = QString());

    const RecordTarget& target() const { return m_target; }
    bool forwardsToServer() const { return m_target.backend == RecordBackend::Postgres; }

    // How many units wait in the outbox for the server, and why (empty while
    // they are on their way); 0 for the stores that write directly.
    virtual int waiting() const { return 0; }
    virtual QString waitingReason() const { return QString(); }
    // Forwards what waits until nothing does, or until ms milliseconds pass
    // in which no unit could be forwarded; true when nothing waits any more.
    virtual bool finishForwarding(int ms)
    {
        Q_UNUSED(ms);
        return true;
    }

Q_SIGNALS:
    void waitingChanged(int count, const QString& reason);

protected:
    RecordStore(const RecordTarget& target, const StationIdentity& station)
        : m_target(target), m_station(station)
    {
    }

    RecordTarget m_target;
    StationIdentity m_station;
};
