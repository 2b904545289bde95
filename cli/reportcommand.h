#pragma once

#include "cli/clirequest.h"
#include "config/configmodel.h"

#include <QString>

// quorvell-cli --report: the line's first-pass figures from the database
// that --record or [Config] "JobRecord" names (records/report.h), written to
// stdout in --format table, csv, json or html. On a server the station's
// outbox is forwarded first (for --forward-wait seconds without progress at
// most), and what still waits is said. [Config] "Shifts" fills the
// database's shifts table for the shift groups.
//
// Exit codes: 0 the report was written; 2 a wrong option, [Config] Shifts
// that cannot be read, or a job record that is no database (JSON lines, an
// SQLite file that does not exist); 1 the database could not be read (or
// the report not written out).
int RunReport(const CliArguments& arguments, const ConfigModel& config, const QString& configuredProgram);
