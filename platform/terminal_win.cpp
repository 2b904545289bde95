#include "platform/terminal.h"

#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace Terminal {

// The bytes go out as written, as on Linux: no carriage return is put
// before each line end (the configuration text carries its own CR LF), and
// the console is told that they are UTF-8.
void PrepareTextOutput()
{
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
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
