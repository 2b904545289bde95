#include "platform/processend.h"

int EndProcess(int exitCode)
{
    return exitCode;
}
