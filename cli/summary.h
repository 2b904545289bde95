#pragma once

#include "engine/protocol/targetparams.h"
#include "station/joboutcome.h"

#include <QString>

class RecordStore;

// The job's summary line, without the port's name:
//   Completed: download "Main Code": 100000 bytes (41234 on the wire) in 12.4 s, 7.9 KiB/s
//   Failed: download "Main Code" in stage N after 9.8 s: Decompress file error (exit 1)
// The effective rate is the bytes the job covers over its whole time; a
// verify's verdict follows it where there was one, then the board's label,
// serial and MAC address where it has them, the range taken from a whole
// flash image, and a job record that was not written.
QString SummaryLine(WorkMode mode, const QString& sectionName, const JobOutcome& outcome);

// A station port's count of boards at the end of a loop:
//   Boards: 2 passed, 1 failed; 14.2 s per board on average
QString TallyLine(int passed, int failed, double meanSeconds);

// What waits in the outbox for a record store's server, and why:
//   3 records wait in the outbox for postgresql://line/records: The server ... cannot be reached: ...
QString WaitingRecordsText(const RecordStore& store);
