#pragma once

// quorvell-cli's resources at one moment of the soak (soak_bench.cpp), and
// whether they stayed flat from one sample to a later one. A port's own
// descriptors (its pseudo-terminal and the two lock files of its claim)
// come and go as boards come and go and the port is opened again, so they
// are counted apart from the others and checked against the boards on the
// line; everything else must not grow.

#include "bench/processresources.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Soak {

// What a port holds open while it waits for a board or runs one.
inline constexpr int DescriptorsPerPort = 3;

struct Sample
{
    int boards = 0; // boards ended when it was taken
    Bench::ProcessResources resources;
    int portDescriptors = 0;
    int otherDescriptors = 0;
    std::vector<std::string> strays; // port descriptors of no board on the line
};

// devices: the pseudo-terminals of the boards on the line now.
std::optional<Sample> sampleOf(pid_t pid, int boards, const std::set<std::string>& devices);

// Every way the later sample shows growth over the earlier one: threads,
// descriptors other than the ports', descriptors of boards gone or more
// than the ports hold, resident memory beyond toleranceMiB.
std::vector<std::string> growth(const Sample& earlier, const Sample& later, int ports, double toleranceMiB);

} // namespace Soak
