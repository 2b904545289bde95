/*
 * Reads and builds the configuration block at the end of a file. ReadNewest() works backwards: the
 * last eight bytes give the checksum and the start offset, the text is what lies between that
 * offset and those bytes, and a matching checksum makes it Valid. MakeBlock() produces the same
 * layout for a file of known length without touching the file. Numbers are put together byte by
 * byte, so the host's byte order does not matter.
 */
#include "config/blockformat.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace ConfigBlock {
namespace {

std::uint32_t loadLe32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void appendLe32(std::string* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

NewestBlock unreadable(const std::string& path, const char* what)
{
    // Copied before the strings below are built, since that work may change errno.
    const int errorNumber = errno;
    NewestBlock result;
    result.status = Status::Unreadable;
    result.errorNumber = errorNumber;
    result.error =
        path + ": " + what + (errorNumber ? std::string(": ") + std::strerror(errorNumber) : std::string());
    return result;
}

bool readAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t size)
{
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(buffer, 1, size, file) == size;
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

NewestBlock ReadNewest(const std::string& path)
{
    // A short read at the end of the file sets no error number, so a value left from earlier would
    // be reported as its cause.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return unreadable(path, "cannot be opened");
    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return unreadable(path, "cannot be read");
    const off_t end = ftello(file.get());
    if (end < 0)
        return unreadable(path, "cannot be read");
    const std::uint64_t length = static_cast<std::uint64_t>(end);

    NewestBlock result;
    if (length < 8)
        return result; // too short to carry a block

    unsigned char trailer[8];
    if (!readAt(file.get(), length - 8, trailer, sizeof trailer))
        return unreadable(path, "cannot be read");
    const std::uint32_t storedCrc = loadLe32(trailer);
    const std::uint64_t start = loadLe32(trailer + 4);
    // start is 64 bits wide, so start + 8 cannot wrap. When the sum equals the length, the text is
    // empty, which is valid with checksum 0.
    if (start == 0 || start + 8 > length)
        return result;

    // A file of 1000 bytes with start 900 carries 1000 - 900 - 8 = 92 bytes of text.
    result.textLength = length - start - 8;
    if (result.textLength > MaxTextLength) {
        result.status = Status::Oversized;
        return result;
    }
    std::string text(static_cast<std::size_t>(result.textLength), '\0');
    if (result.textLength > 0 && !readAt(file.get(), start, text.data(), text.size()))
        return unreadable(path, "cannot be read");
    if (Crc32(text.data(), text.size()) != storedCrc) {
        result.status = Status::BadChecksum;
        result.text = std::move(text);
        return result;
    }
    result.status = Status::Valid;
    result.text = std::move(text);
    return result;
}

bool MakeBlock(std::string_view text, std::uint64_t fileLength, std::string* block)
{
    // The old file length becomes the start offset, so the block must be appended to a file of
    // exactly that length. 0 is refused because the reader takes it for no block.
    if (fileLength == 0 || fileLength > std::numeric_limits<std::uint32_t>::max())
        return false;
    block->assign(text.data(), text.size());
    appendLe32(block, Crc32(text.data(), text.size()));
    appendLe32(block, static_cast<std::uint32_t>(fileLength));
    return true;
}

std::string RestoreMarker()
{
    // These land where the reader looks for the start offset.
    return std::string(4, '\0');
}

} // namespace ConfigBlock
