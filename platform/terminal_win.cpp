#include "platform/terminal.h"

#include <io.h>

#include <windows.h>

namespace Terminal {

void PrepareTextOutput()
{
    ::SetConsoleOutputCP(CP_UTF8);
}

QByteArray Encoded(const QString& text)
{
    return text.toUtf8();
}

// The console understands the cursor controls only once it is asked to
// (Windows 10 and later); an older console gets plain lines.
bool PrepareLiveOutput(std::FILE* stream)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return false;
    return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) != 0;
}

} // namespace Terminal
