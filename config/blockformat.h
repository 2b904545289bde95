#pragma once

// The configuration block that travels at the end of the executable, in
// plain C++ so that the updater program (which carries no Qt) and the tool
// write it the same way (config/blockreader.h reads it; the updater carries
// only what writing needs).
//
//   text (N bytes, no terminating zero) | CRC-32 of the text (LE32) |
//   file offset of the first text byte (LE32)
//
// Blocks are appended one behind the other; only the newest, whose start
// offset fills the last four bytes of the file, is ever read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ConfigBlock {

// The standard CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final
// complement); 0 for no bytes.
std::uint32_t Crc32(const void* data, std::size_t length);

// The bytes to append behind a file of fileLength bytes so that it ends in
// a valid block holding text. Executables are far below 4 GiB, so the start
// offset fits its 32 bits; false when it would not.
bool MakeBlock(std::string_view text, std::uint64_t fileLength, std::string* block);

// The file, beside the executable, in which the tool hands the text of a
// new block to the updater.
inline constexpr char HandoffTextName[] = "_tmp_flash.txt";

// The file, beside the updater in the tool's private temporary directory,
// in which a failed hand-off leaves the updater's messages for the tool's
// next start.
inline constexpr char UpdaterFailureName[] = "_updater_failure.txt";

// Four zero bytes: appended, they make the reader fall back to the built-in
// default configuration while older blocks stay in the file.
std::string RestoreMarker();

} // namespace ConfigBlock
