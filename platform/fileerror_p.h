#pragma once

#include "platform/fileerror.h"

// Shared between fileerror.cpp and the system's fileerror_*.cpp; nothing
// outside the file errors uses these.
namespace FileError {

// The cause for a C library error number that only this system's C library
// has (Linux's disk quota), Cause::Generic for any other.
Cause causeOfOwnErrorNumber(int errorNumber);

} // namespace FileError
