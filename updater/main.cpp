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
#include "updater/updatersystem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

enum ExitCode { Updated = 0, NotChanged = 1, UsageError = 2, RestartFailed = 3 };

// How long the tool may take to close; tests shorten it through the
// environment variable QUORVELL_UPDATER_WAIT_MS.
std::uint64_t waitLimitMs()
{
    if (const char* text = std::getenv("QUORVELL_UPDATER_WAIT_MS")) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (end != text && *end == '\0')
            return std::min<unsigned long long>(value, 24ull * 3600 * 1000);
    }
    return 60 * 1000;
}

// Everything said in this run, for the failure report.
std::string& saidSoFar()
{
    static std::string said;
    return said;
}

// The tool restarted by a failed update, or started by the operator later,
// reads why from a file in the directory this program was written to (the
// tool's private temporary directory) and shows it once.
void leaveFailureReport()
{
    LeaveFailureReport(saidSoFar());
}

// The bytes that, appended, carry out the hand-off: a block with the saved
// text, or the restore marker. False after a reported failure.
bool makeTail(bool restore, const std::string& executable, std::uint64_t length, std::string* tail)
{
    if (restore) {
        *tail = ConfigBlock::RestoreMarker();
        return true;
    }
    const std::string textPath = DirectoryOf(executable) + ConfigBlock::HandoffTextName;
    std::string text;
    const std::string error = ReadWholeFile(textPath, &text);
    if (!error.empty()) {
        Say(error);
        return false;
    }
    if (!ConfigBlock::MakeBlock(text, length, tail)) {
        Say(executable + " is too large to carry a configuration block");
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
        Say(warning);
    if (!error.empty()) {
        Say(error + "; the configuration was not changed");
        return false;
    }
    Say(restore ? "restored the default configuration of " + executable
                : "saved the new configuration into " + executable);
    return true;
}

} // namespace

void Say(const std::string& text)
{
    std::fprintf(stderr, "quorvell-updater: %s\n", text.c_str());
    saidSoFar() += text + "\n";
}

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = CommandArguments(argc, argv);
    const bool restore = arguments.size() == 2 && arguments[1] == "restore";
    if (arguments.empty() || arguments.size() > 2 || (arguments.size() == 2 && !restore) ||
        arguments[0].empty()) {
        std::fputs("usage: quorvell-updater <executable path> [restore]\n", stderr);
        return UsageError;
    }

    std::string executable;
    std::uint64_t length = 0;
    if (!ResolveExecutable(arguments[0], &executable) || !WaitAndHold(executable, waitLimitMs(), &length)) {
        leaveFailureReport();
        return NotChanged;
    }

    // The tool has closed and waits for us to bring it back, whether or not
    // the update succeeds; a failed update leaves its old configuration.
    // The report is in place before the tool starts and looks for it.
    const bool updated = update(restore, executable, length);
    if (!updated)
        leaveFailureReport();
    const bool restarted = Restart(executable);
    if (!updated)
        return NotChanged;
    if (!restarted)
        leaveFailureReport();
    return restarted ? Updated : RestartFailed;
}
