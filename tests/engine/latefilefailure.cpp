#include "latefilefailure.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

std::atomic<LateFailure> failureMode{LateFailure::None};

// Whether fd names a file of the marker, read from the process's own
// descriptor table.
bool isMarked(int fd)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    if (size <= 0)
        return false;
    target[size] = '\0';
    return std::strstr(target, LateFailureMarker) != nullptr;
}

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

void SetLateFailure(LateFailure failure)
{
    failureMode = failure;
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    if (failureMode == LateFailure::AtSync && isMarked(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    const bool fail = failureMode == LateFailure::AtClose && isMarked(fd);
    const int result = real(fd);
    if (fail && result == 0) {
        // The descriptor is released, as a real late failure leaves it.
        errno = EIO;
        return -1;
    }
    return result;
}
