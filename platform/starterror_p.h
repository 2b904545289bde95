#pragma once

#include <QString>

// Shared between starterror.cpp and the system's starterror_*.cpp; nothing
// outside the start errors uses these.
namespace StartError {

// The error numbers of a failed start lie from 1 up to below this.
int errorNumberEnd();

// Whether text is the system's wording of errorNumber as a failed start
// reports it.
bool isWordingOf(const QString& text, int errorNumber);

} // namespace StartError
