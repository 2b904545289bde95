#pragma once

#include <QString>

// The operator's request to stop a headless program: Ctrl-C at its console,
// or the system asking it to end. The first request asks the running jobs to
// cancel (the program polls InterruptRequested); a second one ends the
// process at once with exitCode, after removing the working folder that
// RemoveAtImmediateExit named (a program that ends this way leaves no
// files of its run behind); a third one ends it without waiting even for
// that.
namespace Interrupt {

void InstallHandler(int exitCode);

// The folder that a second request removes (never following links) before
// the process ends; empty: none. Set once, after InstallHandler.
void RemoveAtImmediateExit(const QString& folder);

// Whether a request has come since InstallHandler.
bool Requested();

} // namespace Interrupt
