#pragma once

// The operator's request to stop a headless program: Ctrl-C at its console,
// or the system asking it to end. The first request asks the running jobs to
// cancel (the program polls InterruptRequested); a second one ends the
// process at once with exitCode.
namespace Interrupt {

void InstallHandler(int exitCode);

// Whether a request has come since InstallHandler.
bool Requested();

} // namespace Interrupt
