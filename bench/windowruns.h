#pragma once

// The window's jobs as window_bench measures them: one download through
// the window onto one paced quorvell-sim, and one through its gang view
// onto a paced quorvell-sim per port. The boards are processes of their
// own that share this process's sandbox, so that their registrations as
// COM ports reach the window's port list; the window's thread stamps every
// report of the job as it handles it.

#include "bench/benchsupport.h"
#include "bench/stallmeter.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace Bench {

inline constexpr char WindowChip[] = "TQ664";
inline constexpr int GangBoards = 16;

struct WindowRun
{
    JobRun job;
    double jobSeconds = 0;
    double windowCpuSeconds = 0; // the whole process: window, worker and preparation
};

// Downloads image into section "All" of a paced board (COM9) through the
// window; the meter, when given, runs from the operator's choice of the
// file to the job's end. The board's flash afterwards must hold the
// section's bytes.
WindowRun runWindowJob(const QByteArray& image, StallMeter* meter);

struct GangWindowRun
{
    std::string error;
    std::vector<std::string> ports;
    std::vector<JobRun> jobs; // one per port
    double jobSeconds = 0;
    double cpuSeconds = 0;
    double residentBeforeMiB = 0;
    double peakAfterMiB = 0;
};

// Downloads image into section "All" of GangBoards paced boards (COM41 on)
// through the window's gang view, one press of Download; the meter runs
// from the operator's choice of the file to the gang's end. Every port must
// pass and every board's flash hold the image.
GangWindowRun runGangWindowJob(const QByteArray& image, StallMeter& meter);

} // namespace Bench
