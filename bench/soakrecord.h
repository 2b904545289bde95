#pragma once

// What quorvell-cli says of each board in the soak (soak_bench.cpp), and
// whether that accounts for every board: the summary line on stderr, the
// end event on stdout (--json, which carries the unit id) and the record
// line in the JSON-lines file, port by port, against the boards the soak
// put on that port.

#include "bench/benchsupport.h"
#include "bench/soakboards.h"

#include <optional>
#include <string>
#include <vector>

namespace Soak {

// A port's line of the gang's plain output: the port's label, padded with
// blanks, then ": " and the rest.
struct PortLine
{
    std::size_t port = 0; // index into the labels
    std::string rest;
};
std::optional<PortLine> portLine(const std::string& text, const std::vector<std::string>& labels);

// The exit code a board's summary line ends with ("Completed: ..." is 0,
// any other ends in "(exit N)"); nothing when the line is no summary.
std::optional<int> summaryExitCode(const std::string& rest);

// One board as quorvell-cli told it, in each of its three places.
struct BoardEnds
{
    std::vector<std::vector<int>> summaries; // per port: the exit codes, in order
    std::vector<std::vector<int>> records;
    std::vector<std::vector<std::string>> recordDevices; // per port: the device each record names
    std::vector<std::vector<int>> events;
    std::vector<std::string> unitIds;  // of every end event
    std::vector<std::string> problems; // lines that could not be read, events without a record
    std::vector<std::string> tallies;  // per port: the "Boards: ..." line at the end
};

BoardEnds readBoardEnds(const std::vector<Bench::TimedLine>& err, const std::vector<Bench::TimedLine>& out,
                        const QByteArray& recordFile, const std::vector<std::string>& labels);

// Every way a board is missing, counted twice or told otherwise than its
// fault says; empty when each board is there once, in all three places.
std::vector<std::string> accountingProblems(const BoardEnds& ends, const std::vector<PortBoards*>& ports);

// The exit code of the whole loop: the most serious of the boards' codes.
int loopExitCode(const std::vector<PortBoards*>& ports);

} // namespace Soak
