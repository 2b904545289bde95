#include "platform/terminal.h"

#include <unistd.h>

namespace Terminal {

void PrepareTextOutput()
{
}

QByteArray Encoded(const QString& text)
{
    return text.toLocal8Bit();
}

bool PrepareLiveOutput(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

} // namespace Terminal
