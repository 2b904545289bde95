#pragma once

// Writing a whole buffer to a descriptor, for the platform's own files on
// this system: every byte or the system's error number. Not a service of
// its own; only the platform's _unix files include it.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

// 0 once all size bytes are written, else the error number of the write
// that failed (ENOSPC for a write that took nothing). One call moves at most
// 1 GiB, so sizes never overflow ssize_t and an interrupted call loses
// little; interrupted calls are repeated.
inline int WriteAll(int fd, const void* data, std::int64_t size)
{
    constexpr std::int64_t MaxTransfer = std::int64_t(1) << 30;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, static_cast<std::size_t>(std::min(size, MaxTransfer)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        bytes += n;
        size -= n;
    }
    return 0;
}
