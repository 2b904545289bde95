#include "bench/soaksample.h"

#include <cstdio>

namespace Soak {

namespace {

// The pseudo-terminal a descriptor of a port leads to: the device, its
// lock file (LCK..pts_N) or the tool's claim on it (LCK.quorvell.MAJOR.MINOR).
// A file removed while still open keeps its " (deleted)" and so matches no
// board. Nothing for a descriptor of anything else.
std::optional<std::string> portDevice(const std::string& target)
{
    constexpr char Pts[] = "/dev/pts/";
    constexpr char SerialLock[] = "/LCK..pts_";
    const std::string deleted = target.ends_with(" (deleted)") ? " (deleted)" : "";
    if (target.starts_with(Pts))
        return target;
    if (const std::size_t at = target.find(SerialLock); at != std::string::npos)
        return Pts + target.substr(at + sizeof SerialLock - 1);
    if (const std::size_t at = target.find("/LCK.quorvell."); at != std::string::npos) {
        // Pseudo-terminals are majors 136 to 143, 256 minors each.
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(target.c_str() + at, "/LCK.quorvell.%u.%u", &major, &minor) == 2 && major >= 136)
            return Pts + std::to_string((major - 136) * 256 + minor) + deleted;
        return target;
    }
    return std::nullopt;
}

} // namespace

std::optional<Sample> sampleOf(pid_t pid, int boards, const std::set<std::string>& devices)
{
    const std::optional<Bench::ProcessResources> resources = Bench::resourcesOf(pid);
    if (!resources)
        return std::nullopt;
    Sample sample{boards, *resources, 0, 0, {}};
    for (const auto& [number, target] : resources->descriptors) {
        // Standard input, output and error are the soak's /dev/null and pipes.
        const std::optional<std::string> device = number > 2 ? portDevice(target) : std::nullopt;
        ++(device ? sample.portDescriptors : sample.otherDescriptors);
        if (device && !devices.count(*device))
            sample.strays.push_back(std::to_string(number) + " -> " + target);
    }
    return sample;
}

std::vector<std::string> growth(const Sample& earlier, const Sample& later, int ports, double toleranceMiB)
{
    std::vector<std::string> reasons;
    const auto grew = [&](const char* what, int from, int to) {
        if (to > from)
            reasons.push_back(std::string(what) + " grew from " + std::to_string(from) + " to " +
                              std::to_string(to));
    };
    grew("threads", earlier.resources.threads, later.resources.threads);
    grew("descriptors other than the ports'", earlier.otherDescriptors, later.otherDescriptors);
    for (const std::string& stray : later.strays)
        reasons.push_back("a descriptor of no board on the line: " + stray);
    if (later.portDescriptors > DescriptorsPerPort * ports)
        reasons.push_back("the ports hold " + std::to_string(later.portDescriptors) +
                          " descriptors, more than " + std::to_string(DescriptorsPerPort) + " each");
    const double memory = later.resources.residentMiB - earlier.resources.residentMiB;
    if (memory > toleranceMiB) {
        char text[120];
        std::snprintf(text, sizeof text, "resident memory grew by %.2f MiB (tolerance %.2f MiB)", memory,
                      toleranceMiB);
        reasons.push_back(text);
    }
    return reasons;
}

} // namespace Soak
