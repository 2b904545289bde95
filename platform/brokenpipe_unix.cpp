#include "platform/brokenpipe.h"

#include <csignal>

void IgnoreBrokenPipe()
{
    // The write then fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}
