#include "platform/brokenpipe.h"

void IgnoreBrokenPipe()
{
    // A write to a pipe whose reader has gone fails with an error here; no
    // signal ends the process.
}
