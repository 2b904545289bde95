#pragma once

#include "enginefixture.h"
#include "ptyboard.h"

// The engine against a board on a pseudo-terminal, which the worker opens
// through the system's serial kit as any port: where a test is about the
// real line (its speeds, a device that cannot be opened or goes away, a
// line that takes nothing).
class PtyEngineTest : public EngineTest
{
protected:
    std::unique_ptr<TestBoard> makeBoard() override { return std::make_unique<PtyBoard>(BoardPort); }
    PtyBoard& pty() { return static_cast<PtyBoard&>(*board); }
};
