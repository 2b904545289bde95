#pragma once

// What another process holds right now, as the system shows it in
// /proc/<pid>: its resident memory, its threads and its open descriptors.
// The soak samples quorvell-cli with it while the station loop runs, to
// see that board after board leaves nothing behind.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Bench {

struct ProcessResources
{
    double residentMiB = 0;  // VmRSS
    double anonymousMiB = 0; // RssAnon: the heap and the stacks, without mapped files
    int threads = 0;
    // What each open descriptor leads to, by number: "/dev/pts/3",
    // "pipe:[1234]", "anon_inode:[eventfd]", a file's path.
    std::vector<std::pair<int, std::string>> descriptors;
};

// Nothing when the process has gone (or /proc cannot be read).
std::optional<ProcessResources> resourcesOf(pid_t pid);

} // namespace Bench
