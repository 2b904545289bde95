/*
 * Live output depends only on the stream's descriptor being a terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace Terminal {

bool PrepareLiveOutput(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace Terminal
