#include "updater/updatersystem.h"

#include "config/blockformat.h"
#include "updater/processwatch_unix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

bool examine(const std::string& path, struct stat* info)
{
    if (::stat(path.c_str(), info) != 0) {
        Say("cannot examine " + path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info->st_mode)) {
        Say(path + " is not a regular file");
        return false;
    }
    return true;
}

bool waitForExit(const std::string& path, const struct stat& info, std::uint64_t limitMs)
{
    Presence presence = ProcessPresence(info);
    if (presence == Presence::Running) {
        // Tests wait for this line to know that the wait has begun.
        Say("waiting for " + path + " to exit");
        presence = WaitUntilNotRunning(info, std::chrono::milliseconds(limitMs));
    }
    switch (presence) {
    case Presence::NotRunning: return true;
    case Presence::Running:
        Say(path + " is still running; close it and save or restore the configuration again");
        return false;
    case Presence::Unknown:
        Say("cannot list the running processes in /proc, so cannot tell whether " + path + " has exited");
        return false;
    }
    return false;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::vector<std::string> CommandArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

// The file that the path names, with every link resolved: the tool runs from
// that file, and only that file is replaced (a link on the way stays a link).
bool ResolveExecutable(const std::string& given, std::string* resolved)
{
    char buffer[PATH_MAX];
    if (!::realpath(given.c_str(), buffer)) {
        Say("cannot find the executable " + given + ": " + std::strerror(errno));
        return false;
    }
    *resolved = buffer;
    if (*resolved != given)
        Say(given + " resolves to " + *resolved + "; updating that file");
    return true;
}

// The executable is held with a lock on an open descriptor of it, which
// stays open until the process ends.
bool WaitAndHold(const std::string& path, std::uint64_t limitMs, std::uint64_t* length)
{
    for (int round = 0; round < 3; ++round) {
        struct stat waited = {};
        if (!examine(path, &waited) || !waitForExit(path, waited, limitMs))
            return false;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            Say("cannot open " + path + ": " + std::strerror(errno));
            return false;
        }
        // A file system without locks leaves only that rare race open.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat locked = {};
        struct stat current = {};
        if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &current) == 0 && sameFile(locked, current) &&
            sameFile(locked, waited)) {
            *length = static_cast<std::uint64_t>(locked.st_size);
            return true; // the descriptor stays open: it holds the lock
        }
        ::close(fd);
    }
    Say(path + " keeps being replaced by other updates; the configuration was not changed");
    return false;
}

std::string DirectoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// Starts the tool in a session of its own, as the operator would, without
// arguments and without our standard input; this program exits right after.
bool Restart(const std::string& executable)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    std::string argument0 = executable;
    char* argv[] = {argument0.data(), nullptr};
    pid_t child = 0;
    const int result = ::posix_spawn(&child, executable.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        Say("cannot start " + executable + ": " + std::strerror(result));
        return false;
    }
    return true;
}

void LeaveFailureReport(const std::string& text)
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    const std::string path = DirectoryOf(self) + ConfigBlock::UpdaterFailureName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}
