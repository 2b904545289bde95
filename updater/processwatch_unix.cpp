#include "updater/processwatch_unix.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool isProcessId(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

Presence ProcessPresence(const struct stat& file)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return Presence::Unknown;
    const std::unique_ptr<DIR, DirCloser> closer(proc);
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc)) {
        if (!isProcessId(entry->d_name) || self == entry->d_name)
            continue;
        // stat follows the exe link to the file the process was started
        // from; it fails for zombies, kernel threads and processes that we
        // may not examine, and a replaced file no longer matches.
        struct stat exe = {};
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        if (::stat(link.c_str(), &exe) == 0 && exe.st_dev == file.st_dev && exe.st_ino == file.st_ino)
            return Presence::Running;
    }
    return Presence::NotRunning;
}

Presence WaitUntilNotRunning(const struct stat& file, std::chrono::milliseconds limit)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + limit;
    milliseconds interval(10);
    for (;;) {
        const Presence presence = ProcessPresence(file);
        if (presence != Presence::Running)
            return presence;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return Presence::Running;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(interval, deadline - now));
        interval = std::min(interval * 2, milliseconds(200));
    }
}
