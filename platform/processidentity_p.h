#pragma once

// Shared between processidentity.cpp and the system's processidentity_*.cpp;
// nothing outside the process identity uses this.
namespace ProcessIdentity {

// Whether an identity of the process id alone (made where the start time
// could not be read: Linux without /proc) names whichever process has that
// id now. Where the start time is always told, no such identity is one of
// this system's, and none counts as running.
bool identifiesByIdAlone();

} // namespace ProcessIdentity
