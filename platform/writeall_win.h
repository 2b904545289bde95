#pragma once

// Writing a whole buffer to a handle, for the platform's own files on this
// system: every byte or the system's error code. Not a service of its own;
// only the platform's _win files include it.

#include <algorithm>
#include <cstdint>

#include <windows.h>

// ERROR_SUCCESS once all size bytes are written, else the code of the write
// that failed (ERROR_DISK_FULL for a write that took nothing). One call moves
// at most 1 GiB, so that sizes fit the call's DWORD.
inline DWORD WriteAll(HANDLE handle, const void* data, std::int64_t size)
{
    constexpr std::int64_t MaxTransfer = std::int64_t(1) << 30;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes, static_cast<DWORD>(std::min(size, MaxTransfer)), &written, nullptr))
            return ::GetLastError();
        if (written == 0)
            return ERROR_DISK_FULL;
        bytes += written;
        size -= written;
    }
    return ERROR_SUCCESS;
}
