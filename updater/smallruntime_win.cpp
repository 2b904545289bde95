// The updater is linked statically on Windows and must fit its 131072-byte
// image. The C++ library's exceptions, its message-printing terminate
// handler and its stream of error classes weigh more than the updater
// itself; the updater throws nothing and cannot recover from running out of
// memory, so these few entry points end the process instead, and the
// library's heavy parts are never linked in.

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void giveUp(const char* what)
{
    std::fputs("quorvell-updater: ", stderr);
    std::fputs(what ? what : "internal error", stderr);
    std::fputs("\n", stderr);
    std::_Exit(1);
}

} // namespace

namespace std {

void __throw_bad_alloc()
{
    giveUp("out of memory");
}
void __throw_bad_array_new_length()
{
    giveUp("out of memory");
}
void __throw_length_error(const char* what)
{
    giveUp(what);
}
void __throw_logic_error(const char* what)
{
    giveUp(what);
}
void __throw_out_of_range(const char* what)
{
    giveUp(what);
}
void __throw_out_of_range_fmt(const char* what, ...)
{
    giveUp(what);
}
void __throw_invalid_argument(const char* what)
{
    giveUp(what);
}
void __throw_bad_function_call()
{
    giveUp("bad function call");
}

} // namespace std

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    giveUp("terminated");
}

} // namespace __gnu_cxx

void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    giveUp("out of memory");
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
