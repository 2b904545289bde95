/*
 * Computes the bytes of a configuration block and of the restore marker in memory; appending them
 * to the file is left to the caller.
 */
#include "config/blockformat.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace ConfigBlock {
namespace {

// Shifting gives the same bytes on any host: 0x12345678 becomes 78 56 34 12.
void appendLe32(std::string* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

std::uint32_t Crc32(const void* data, std::size_t length)
{
    // zlib takes at most 4 GiB per call.
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* bytes = static_cast<const Bytef*>(data);
    while (length > 0) {
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, bytes, chunk);
        bytes += chunk;
        length -= chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

bool MakeBlock(std::string_view text, std::uint64_t fileLength, std::string* block)
{
    // A start offset of zero would read back as the restore marker, so an empty file is refused.
    if (fileLength == 0 || fileLength > std::numeric_limits<std::uint32_t>::max())
        return false;
    block->assign(text.data(), text.size());
    appendLe32(block, Crc32(text.data(), text.size()));
    appendLe32(block, static_cast<std::uint32_t>(fileLength));
    return true;
}

std::string RestoreMarker()
{
    return std::string(4, '\0');
}

} // namespace ConfigBlock
