#pragma once

#include "image/unitidentity.h"
#include "records/recordtarget.h"
#include "records/unitrow.h"
#include "station/identitysource.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class IdentityWorker;

// The line's identity pools as a station's source of its boards' identities
// (station/identitysource.h), in the database its records go to: a
// station's own SQLite database keeps its own pools; a PostgreSQL line
// shares one set among all its stations, reserved on the server itself in
// one transaction per board (the station's outbox cannot hand out values:
// while the server is away, no board gets a new identity, and its job is
// refused with why). A file of JSON lines has no pools, so a configuration
// that gives identities cannot record into one.
//
// Every reservation runs on a thread of its own, with a connection of its
// own, so that the front end's thread never waits for the database; the
// answers come back on the thread that asked.
class LineIdentities : public QObject, public IdentitySource
{
    Q_OBJECT

public:
    // The pools of settings in the database that the job record names
    // (recordPath: the plan's), opened before any port: nothing, with
    // *error (a sentence for the operator), when the record cannot hand out
    // identities, its database cannot be reached or prepared, or a range is
    // used up. *notice: what the operator is told at the start (a range
    // that runs low, values that a stopped job left and that are spoiled
    // now); empty when nothing.
    static std::unique_ptr<LineIdentities> open(const UnitSettings& settings, const QString& recordPath,
                                                const StationIdentity& station, QString* notice,
                                                QString* error);
    ~LineIdentities() override;

    void reserve(const Request& request, QObject* context, std::function<void(const Answer&)> done) override;
    void giveBack(const QString& unitId) override;

    // Whether these pools are those of the settings, in that database: a
    // front end keeps them open while its plans do not change them.
    bool serves(const UnitSettings& settings, const QString& recordPath) const;

private:
    struct Waiting
    {
        QPointer<QObject> context;
        QString unitId;
        std::function<void(const Answer&)> done;
    };

    LineIdentities(const UnitSettings& settings, const QString& recordPath);
    void onAnswer(quint64 ticket, const Answer& answer);

    QString m_recordPath;
    QString m_settingsKey;
    QThread m_thread;
    IdentityWorker* m_worker = nullptr;
    QHash<quint64, Waiting> m_waiting;
    quint64 m_nextTicket = 1;
};
