#pragma once

#include "records/recordschema.h"

#include <QStringList>

// The SQL views of the line's figures, on the units table, written once for
// both dialects; a factory's own dashboard reads the same views as
// Quorvell's reports. A board is a job whose board answered (a stage was
// reported, the port opened); it passed when its job completed.
//
//   unit_results       one row per job: the unit's facts and its local start
//                      time (the station's clock), day, hour and time of
//                      day; outcome as quorvell-cli names it; board, passed,
//                      failed as 0 or 1
//   unit_shifts        unit_results with the unit's shift (the shifts table:
//                      the latest start at or before its time of day, else
//                      the day's last, begun the day before) and shift_day
//   yield_by_station   per station; yield_by_port per station and port;
//   yield_by_day       per local day and station; yield_by_hour per local
//                      hour and station; yield_by_shift per shift_day,
//                      shift and station; yield_by_image per image
//                      (downloads): boards, passed, failed, first_pass_yield,
//                      mean_seconds, first_started_at, last_ended_at,
//                      boards_per_hour
//   failures_by_stage  per station, stage, outcome and status: failures
QStringList ReportViewStatements(SqlDialect dialect);
