// quorvell-updater <executable path> [restore]
//
// The tool starts this program for a configuration hand-off and closes. Once
// no process runs the executable any more, it installs a new version of the
// executable that ends in a configuration block holding the text of
// "_tmp_flash.txt" from the executable's directory, or, with "restore", in
// four zero bytes that make the tool fall back to its built-in default
// configuration. Older blocks stay behind as dead bytes. Then it starts the
// tool again.
//
// Exit codes: 0 updated and restarted; 1 the configuration was not changed
// (the tool is restarted when the update itself failed after the tool had
// exited; not when the wait gave up, could not tell whether the tool had
// exited, or could not open its file); 2 wrong command line; 3 updated, but
// the tool could not be restarted. Messages go to stderr.

#include "config/blockformat.h"
#include "updater/filereplace.h"
#include "updater/processwatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

enum ExitCode { Updated = 0, NotChanged = 1, UsageError = 2, RestartFailed = 3 };

// How long the tool may take to close; tests shorten it through the
// environment variable QUORVELL_UPDATER_WAIT_MS.
std::chrono::milliseconds waitLimit()
{
    if (const char* text = std::getenv("QUORVELL_UPDATER_WAIT_MS")) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0')
            return std::chrono::milliseconds(std::min(value, 24ul * 3600 * 1000));
    }
    return std::chrono::seconds(60);
}

// Everything said in this run, for the failure report.
std::string& saidSoFar()
{
    static std::string said;
    return said;
}

void say(const std::string& text)
{
    std::fprintf(stderr, "quorvell-updater: %s\n", text.c_str());
    saidSoFar() += text + "\n";
}

// The tool restarted by a failed update, or started by the operator later,
// reads why from a file in the directory this program was written to (the
// tool's private temporary directory) and shows it once.
void leaveFailureReport()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + ConfigBlock::UpdaterFailureName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const std::string& text = saidSoFar();
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

// The file that the path names, with every link resolved: the tool runs from
// that file, and only that file is replaced (a link on the way stays a link).
bool resolveExecutable(const char* given, std::string* resolved)
{
    char buffer[PATH_MAX];
    if (!::realpath(given, buffer)) {
        say(std::string("cannot find the executable ") + given + ": " + std::strerror(errno));
        return false;
    }
    *resolved = buffer;
    if (*resolved != given)
        say(std::string(given) + " resolves to " + *resolved + "; updating that file");
    return true;
}

bool examine(const std::string& path, struct stat* info)
{
    if (::stat(path.c_str(), info) != 0) {
        say("cannot examine " + path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(info->st_mode)) {
        say(path + " is not a regular file");
        return false;
    }
    return true;
}

bool waitForExit(const std::string& path, const struct stat& info)
{
    Presence presence = ProcessPresence(info);
    if (presence == Presence::Running) {
        // Tests wait for this line to know that the wait has begun.
        say("waiting for " + path + " to exit");
        presence = WaitUntilNotRunning(info, waitLimit());
    }
    switch (presence) {
    case Presence::NotRunning: return true;
    case Presence::Running:
        say(path + " is still running; close it and save or restore the configuration again");
        return false;
    case Presence::Unknown:
        say("cannot list the running processes in /proc, so cannot tell whether " + path + " has exited");
        return false;
    }
    return false;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Waits until the tool has exited and locks its file for the rest of this
// run. A restore and a save may be handed off together; whichever updater
// locks first changes the file, and the other finds it replaced and waits
// again, now for the tool that the first one restarted. *length is the
// length of the locked file, where a new block's text will start.
bool waitAndLock(const std::string& path, std::uint64_t* length)
{
    for (int round = 0; round < 3; ++round) {
        struct stat waited = {};
        if (!examine(path, &waited) || !waitForExit(path, waited))
            return false;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            say("cannot open " + path + ": " + std::strerror(errno));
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
    say(path + " keeps being replaced by other updates; the configuration was not changed");
    return false;
}

std::string directoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// The bytes that, appended, carry out the hand-off: a block with the saved
// text, or the restore marker. False after a reported failure.
bool makeTail(bool restore, const std::string& executable, std::uint64_t length, std::string* tail)
{
    if (restore) {
        *tail = ConfigBlock::RestoreMarker();
        return true;
    }
    const std::string textPath = directoryOf(executable) + ConfigBlock::HandoffTextName;
    std::string text;
    const std::string error = ReadWholeFile(textPath, &text);
    if (!error.empty()) {
        say(error);
        return false;
    }
    if (!ConfigBlock::MakeBlock(text, length, tail)) {
        say(executable + " is too large to carry a configuration block");
        return false;
    }
    return true;
}

bool update(bool restore, const std::string& executable, std::uint64_t length)
{
    std::string tail;
    if (!makeTail(restore, executable, length, &tail))
        return false;
    std::string warning;
    const std::string error = ReplaceWithAppended(executable, length, tail, &warning);
    if (!warning.empty())
        say(warning);
    if (!error.empty()) {
        say(error + "; the configuration was not changed");
        return false;
    }
    say(restore ? "restored the default configuration of " + executable
                : "saved the new configuration into " + executable);
    return true;
}

// Starts the tool in a session of its own, as the operator would, without
// arguments and without our standard input; this program exits right after.
bool restart(const std::string& executable)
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
        say("cannot start " + executable + ": " + std::strerror(result));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool restore = argc == 3 && std::strcmp(argv[2], "restore") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !restore) || argv[1][0] == '\0') {
        std::fputs("usage: quorvell-updater <executable path> [restore]\n", stderr);
        return UsageError;
    }

    std::string executable;
    std::uint64_t length = 0;
    if (!resolveExecutable(argv[1], &executable) || !waitAndLock(executable, &length)) {
        leaveFailureReport();
        return NotChanged;
    }

    // The tool has closed and waits for us to bring it back, whether or not
    // the update succeeds; a failed update leaves its old configuration.
    // The report is in place before the tool starts and looks for it.
    const bool updated = update(restore, executable, length);
    if (!updated)
        leaveFailureReport();
    const bool restarted = restart(executable);
    if (!updated)
        return NotChanged;
    if (!restarted)
        leaveFailureReport();
    return restarted ? Updated : RestartFailed;
}
