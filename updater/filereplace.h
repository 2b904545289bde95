#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// File work of the updater. Every function returns an empty text on success
// and otherwise a sentence that names the file and the system's reason.

// Reads a whole regular file (no device, pipe or directory) into text.
std::string ReadWholeFile(const std::string& path, std::string* text);

// Installs a new version of the file at path that holds its current
// expectedLength bytes followed by tail. The original is never written: a
// copy is made beside it under a fresh unique name, the tail appended, the
// copy synced, given the original's mode (and owner where permitted), and
// renamed over the original; then the directory is synced. So a crash or a
// power loss leaves the old file or the new one, whole. On failure the copy
// is removed and the original is untouched. A file whose length is no longer
// expectedLength is left alone, since the tail was made for that length.
//
// warning receives a note when the new file is in place but the directory
// could not be synced.
std::string ReplaceWithAppended(const std::string& path, std::uint64_t expectedLength, std::string_view tail,
                                std::string* warning);
