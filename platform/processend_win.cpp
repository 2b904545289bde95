#include "platform/processend.h"

#include <cstdio>
#include <windows.h>

int EndProcess(int exitCode)
{
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
    return exitCode; // not reached
}
