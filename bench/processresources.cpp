/*
 * Fills one ProcessResources from two successive readings of /proc: the status text for memory and
 * threads, then the fd folder for descriptors. If either cannot be opened the caller gets nothing
 * rather than half a result; a running process may change between the two.
 */
#include "bench/processresources.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace Bench {

namespace {

// The number of a "Name:   1234 kB" line, or -1.
long fieldOf(const std::string& line, const char* name)
{
    // The colon keeps a name from matching a longer one that starts with it; strtol then skips the
    // blanks and stops at the unit, so "VmRSS:   2048 kB" gives 2048.
    const std::string prefix = std::string(name) + ':';
    if (!line.starts_with(prefix))
        return -1;
    return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
}

bool readStatus(pid_t pid, ProcessResources* resources)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return false;
    for (std::string line; std::getline(status, line);) {
        if (const long kib = fieldOf(line, "VmRSS"); kib >= 0)
            resources->residentMiB = double(kib) / 1024.0;
        else if (const long anonymous = fieldOf(line, "RssAnon"); anonymous >= 0)
            resources->anonymousMiB = double(anonymous) / 1024.0;
        else if (const long threads = fieldOf(line, "Threads"); threads >= 0)
            resources->threads = int(threads);
    }
    // A live process has at least one thread, so 0 means no Threads line was read.
    return resources->threads > 0;
}

bool readDescriptors(pid_t pid, ProcessResources* resources)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        int number = -1;
        const std::string_view name = entry->d_name;
        // Passes over "." and "..", which are not numbers.
        if (std::from_chars(name.data(), name.data() + name.size(), number).ec != std::errc())
            continue;
        char target[PATH_MAX];
        // readlink adds no terminating zero, so length must bound the string.
        const ssize_t length = ::readlink((folder + '/' + entry->d_name).c_str(), target, sizeof target);
        // A descriptor closed between the listing and the look is not held.
        if (length > 0)
            resources->descriptors.emplace_back(number, std::string(target, std::size_t(length)));
    }
    ::closedir(dir);
    return true;
}

} // namespace

std::optional<ProcessResources> resourcesOf(pid_t pid)
{
    ProcessResources resources;
    if (!readStatus(pid, &resources) || !readDescriptors(pid, &resources))
        return std::nullopt;
    return resources;
}

} // namespace Bench
