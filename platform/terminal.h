#pragma once

#include <cstdio>

// The console that a headless program writes its progress to.
namespace Terminal {

// Whether stream is a terminal that understands the cursor controls of a
// live progress line ("\r", "\033[K", "\033[<n>A"); where the console must
// be asked to interpret them, it is asked here. False for files and pipes,
// which get plain lines.
bool PrepareLiveOutput(std::FILE* stream);

} // namespace Terminal
