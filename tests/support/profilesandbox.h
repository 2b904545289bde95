#pragma once

#include <QString>

// Points this process's profile store at a sandbox of its own for the test
// that starts now, so tests never see each other's settings nor touch the
// developer's. root is a fresh directory of the test. False when the
// sandbox cannot be made.
bool EnterProfileSandbox(const QString& root);

// Given as the only argument, the test executable waits a minute and exits:
// a process for tests that need one to end.
inline constexpr char SleepingProcessArgument[] = "--quorvell-sleep-a-minute";
