#pragma once

// Reading the configuration block at the end of an executable (its format:
// config/blockformat.h), in plain C++ for the tool, its tests and its fuzz
// target; the updater, which only appends blocks, does not carry it.

#include "config/blockformat.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ConfigBlock {

// The longest text a block may hold. A configuration is a few kilobytes;
// a trailer that gives more is damaged, and reading it would only allocate
// whatever the damage says.
inline constexpr std::uint64_t MaxTextLength = 16 * 1024 * 1024;

enum class Status {
    Valid,       // text holds the newest block's text
    NoBlock,     // nothing follows the executable's image, or the start offset
                 // is 0 (the restore marker), or, for a file whose image end is
                 // not known, the offset lies beyond the file
    BadChecksum, // damaged: the newest block's text does not match its checksum
    Oversized,   // damaged: the trailer gives a text longer than MaxTextLength
    BadTrailer,  // damaged: bytes follow the executable's image, but the trailer
                 // gives a start that cannot be a block's (inside the image or
                 // beyond the file)
    Unreadable,  // the file could not be opened or read; error says why
};

// A block is there but cannot be trusted: its text was changed, or its
// trailer was.
inline bool IsDamaged(Status status)
{
    return status == Status::BadChecksum || status == Status::Oversized || status == Status::BadTrailer;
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

// Reads exactly size bytes at offset; false when that fails.
using ReadAt = std::function<bool(std::uint64_t offset, void* buffer, std::size_t size)>;

// The newest block of a file of length bytes, read through readAt, for
// callers with a file layer of their own. A failed read gives Unreadable,
// with error and errorNumber left for the caller to fill in. Whether bytes
// were appended at all is told by the executable's own headers
// (ImageEnd): a trailer that cannot be a block's behind them is a damaged
// block, never taken for no block.
NewestBlock ReadNewest(std::uint64_t length, const ReadAt& readAt);

// Where the executable's image ends by its own headers: the end of the
// furthest of the parts that they describe. ELF: the program headers'
// segments, the sections with content in the file and the header tables.
// PE: the headers, the sections' raw data, the certificate table and the
// symbol and string table. 0 when the file is neither, or its headers
// cannot be read.
std::uint64_t ImageEnd(std::uint64_t length, const ReadAt& readAt);

} // namespace ConfigBlock
