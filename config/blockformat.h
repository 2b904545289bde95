#pragma once

// The configuration block that travels at the end of the executable, in
// plain C++ so that the updater program (which carries no Qt) and the tool
// read and write it the same way.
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

// The longest text a block may hold. A configuration is a few kilobytes;
// a trailer that gives more is damaged, and reading it would only allocate
// whatever the damage says.
inline constexpr std::uint64_t MaxTextLength = 16 * 1024 * 1024;

enum class Status {
    Valid,       // text holds the newest block's text
    NoBlock,     // start offset 0 or beyond the file: no block to read
    BadChecksum, // damaged: the newest block's text does not match its checksum
    Oversized,   // damaged: the trailer gives a text longer than MaxTextLength
    Unreadable,  // the file could not be opened or read; error says why
};

// A block is there but cannot be trusted: its text was changed, or its
// trailer was.
inline bool IsDamaged(Status status)
{
    return status == Status::BadChecksum || status == Status::Oversized;
}

struct NewestBlock
{
    Status status = Status::NoBlock;
    // Valid: the text. BadChecksum: the damaged text as it stands, for a
    // person to repair; never a configuration.
    std::string text;
    std::uint64_t textLength = 0; // what the trailer gives, also when damaged
    std::string error;
    int errorNumber = 0; // the system's error number for Unreadable; 0 for a short file
};

NewestBlock ReadNewest(const std::string& path);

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
