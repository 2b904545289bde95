// A stand-in for the tool in the updater's tests: like the tool, it reads
// the configuration block at the end of its own executable.
//
//   updater_probe print   prints the newest valid block's text, or
//                         "<default>" when the tool would use its default
//   updater_probe hold    prints "holding" and runs until its standard
//                         input closes, so the updater has to wait
//   updater_probe         started as the updater restarts the tool: when
//                         QUORVELL_PROBE_STARTED names a file, writes
//                         "session-leader" or "in-session", a newline and
//                         what print would print into it
#include "config/blockreader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string configuration()
{
    const ConfigBlock::NewestBlock block = ConfigBlock::ReadNewest("/proc/self/exe");
    return block.status == ConfigBlock::Status::Valid ? block.text : std::string("<default>");
}

void hold()
{
    std::puts("holding");
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

// Written under a second name and renamed, so the test never reads half.
int reportStart()
{
    const char* marker = std::getenv("QUORVELL_PROBE_STARTED");
    if (!marker)
        return 0;
    const std::string content =
        std::string(::getsid(0) == ::getpid() ? "session-leader" : "in-session") + "\n" + configuration();
    const std::string part = std::string(marker) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (!file)
        return 1;
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written)
        return 1;
    return std::rename(part.c_str(), marker) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1)
        return reportStart();
    if (argc == 2 && std::strcmp(argv[1], "print") == 0) {
        const std::string text = configuration();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        hold();
        return 0;
    }
    std::fputs("usage: updater_probe [print | hold]\n", stderr);
    return 2;
}
