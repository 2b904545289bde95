#pragma once

#include "job/jobrecord.h"

#include <QString>

// Where a finished job's record goes. The job and the station only hand
// records over; what keeps them (a file of JSON lines, a database, a
// server behind a local outbox) is the record store's (records/), which the
// front ends create from the plan's record path and give to the station.
class JobRecordSink
{
public:
    virtual ~JobRecordSink() = default;

    // Keeps the record of a job that has ended. False when it could not be
    // kept: *error then names where it was to go and says why, and the job's
    // own outcome is not affected.
    virtual bool store(const JobRecord& record, QString* error) = 0;
};
