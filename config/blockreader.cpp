#include "config/blockreader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ConfigBlock {
namespace {

std::uint32_t loadLe32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

NewestBlock unreadable(const std::string& path, const char* what)
{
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

// Little- or big-endian numbers of a file read through a ReadAt, each
// read only when it lies inside the file.
class HeaderReader
{
public:
    HeaderReader(std::uint64_t length, const ReadAt& readAt) : m_length(length), m_readAt(readAt) {}

    void setBigEndian(bool bigEndian) { m_bigEndian = bigEndian; }

    // The number of size bytes (1 to 8) at offset; false when it cannot be read.
    bool number(std::uint64_t offset, int size, std::uint64_t* value) const
    {
        unsigned char bytes[8];
        if (offset > m_length || std::uint64_t(size) > m_length - offset ||
            !m_readAt(offset, bytes, std::size_t(size)))
            return false;
        *value = 0;
        for (int i = 0; i < size; ++i)
            *value |= std::uint64_t(bytes[m_bigEndian ? size - 1 - i : i]) << (8 * i);
        return true;
    }

    std::uint64_t length() const { return m_length; }

private:
    std::uint64_t m_length;
    const ReadAt& m_readAt;
    bool m_bigEndian = false;
};

// The furthest end of a table of count entries of entrySize bytes at
// tableOffset and of what its entries span: each spans the size at sizeField
// from the offset at offsetField (both fieldBytes wide); entries whose type
// (4 bytes at typeField, when not -1) is skipType take no room in the file.
// False when the table does not fit the file or an entry cannot be read.
struct TableLayout
{
    int offsetField, sizeField, fieldBytes, typeField;
    std::uint64_t skipType;
};

bool tableEnd(const HeaderReader& reader, std::uint64_t tableOffset, std::uint64_t count,
              std::uint64_t entrySize, const TableLayout& layout, std::uint64_t* end)
{
    // A table lies inside the file, its entries wide enough for their fields:
    // a doctored count (up to 2^64 sections) or an entry size of zero would
    // otherwise read the same bytes for ever.
    const std::uint64_t fieldsEnd =
        std::uint64_t(std::max({layout.offsetField, layout.sizeField}) + layout.fieldBytes);
    if (count == 0)
        return true; // an empty table takes no room, wherever it is said to be
    if (entrySize < fieldsEnd || tableOffset > reader.length() ||
        count > (reader.length() - tableOffset) / entrySize)
        return false;
    *end = std::max(*end, tableOffset + count * entrySize);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = tableOffset + i * entrySize;
        std::uint64_t type = 0, offset = 0, size = 0;
        if (layout.typeField >= 0 && !reader.number(entry + std::uint64_t(layout.typeField), 4, &type))
            return false;
        if (!reader.number(entry + std::uint64_t(layout.offsetField), layout.fieldBytes, &offset) ||
            !reader.number(entry + std::uint64_t(layout.sizeField), layout.fieldBytes, &size))
            return false;
        if (size > ~std::uint64_t(0) - offset)
            return false;
        if (layout.typeField < 0 || type != layout.skipType)
            *end = std::max(*end, offset + size);
    }
    return true;
}

std::uint64_t elfImageEnd(HeaderReader& reader)
{
    std::uint64_t elfClass = 0, data = 0;
    if (!reader.number(4, 1, &elfClass) || !reader.number(5, 1, &data) || (elfClass != 1 && elfClass != 2) ||
        (data != 1 && data != 2))
        return 0;
    reader.setBigEndian(data == 2);
    const bool wide = elfClass == 2;
    const int word = wide ? 8 : 4;
    std::uint64_t headerSize = 0, phoff = 0, shoff = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
    if (!reader.number(wide ? 0x34 : 0x28, 2, &headerSize) ||
        !reader.number(wide ? 0x20 : 0x1C, word, &phoff) ||
        !reader.number(wide ? 0x28 : 0x20, word, &shoff) ||
        !reader.number(wide ? 0x36 : 0x2A, 2, &phentsize) || !reader.number(wide ? 0x38 : 0x2C, 2, &phnum) ||
        !reader.number(wide ? 0x3A : 0x2E, 2, &shentsize) || !reader.number(wide ? 0x3C : 0x30, 2, &shnum))
        return 0;
    // More sections than the field holds: the first section's size counts them.
    if (shnum == 0 && shoff != 0 && !reader.number(shoff + (wide ? 0x20 : 0x14), word, &shnum))
        return 0;
    std::uint64_t end = headerSize;
    const TableLayout segments{wide ? 8 : 4, wide ? 0x20 : 0x10, word, -1, 0};
    const TableLayout sections{wide ? 0x18 : 0x10, wide ? 0x20 : 0x14, word, 4, 8 /* SHT_NOBITS */};
    if (!tableEnd(reader, phoff, phnum, phentsize, segments, &end) ||
        !tableEnd(reader, shoff, shnum, shentsize, sections, &end))
        return 0;
    return end;
}

std::uint64_t peImageEnd(const HeaderReader& reader)
{
    std::uint64_t pe = 0, signature = 0, sectionCount = 0, symbols = 0, symbolCount = 0, optionalSize = 0,
                  magic = 0;
    if (!reader.number(0x3C, 4, &pe) || !reader.number(pe, 4, &signature) || signature != 0x00004550 ||
        !reader.number(pe + 6, 2, &sectionCount) || !reader.number(pe + 12, 4, &symbols) ||
        !reader.number(pe + 16, 4, &symbolCount) || !reader.number(pe + 20, 2, &optionalSize) ||
        !reader.number(pe + 24, 2, &magic))
        return 0;
    const std::uint64_t optional = pe + 24;
    const std::uint64_t sectionTable = optional + optionalSize;
    std::uint64_t end = sectionTable;
    if (!tableEnd(reader, sectionTable, sectionCount, 40, TableLayout{20, 16, 4, -1, 0}, &end))
        return 0;
    // The certificate table (directory 4) gives a file offset, not an address.
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    std::uint64_t directoryCount = 0, certificates = 0, certificatesSize = 0;
    if (reader.number(optional + (magic == 0x20B ? 108 : 92), 4, &directoryCount) && directoryCount > 4 &&
        reader.number(directories + 4 * 8, 4, &certificates) &&
        reader.number(directories + 4 * 8 + 4, 4, &certificatesSize) && certificates != 0)
        end = std::max(end, certificates + certificatesSize);
    // The symbol table of an unstripped program, and its string table,
    // whose first four bytes give its length.
    if (symbols != 0) {
        const std::uint64_t strings = symbols + symbolCount * 18;
        std::uint64_t stringsSize = 4;
        reader.number(strings, 4, &stringsSize);
        end = std::max(end, strings + std::max<std::uint64_t>(stringsSize, 4));
    }
    return end;
}

} // namespace

std::uint64_t ImageEnd(std::uint64_t length, const ReadAt& readAt)
{
    HeaderReader reader(length, readAt);
    std::uint64_t magic = 0;
    if (!reader.number(0, 4, &magic))
        return 0;
    if (magic == 0x464C457F) // "\x7FELF"
        return elfImageEnd(reader);
    if ((magic & 0xFFFF) == 0x5A4D) // "MZ"
        return peImageEnd(reader);
    return 0;
}

NewestBlock ReadNewest(std::uint64_t length, const ReadAt& readAt)
{
    NewestBlock result;
    // Where the image ends by its headers, bytes behind it were appended:
    // a block, or the restore marker, whose trailer must make sense.
    const std::uint64_t imageEnd = ImageEnd(length, readAt);
    if (imageEnd > 0 && length <= imageEnd)
        return result; // nothing appended
    const bool appended = imageEnd > 0;
    const Status impossible = appended ? Status::BadTrailer : Status::NoBlock;
    if (length < 8) {
        result.status = impossible; // too short to carry a block
        return result;
    }

    unsigned char trailer[8];
    if (!readAt(length - 8, trailer, sizeof trailer)) {
        result.status = Status::Unreadable;
        return result;
    }
    const std::uint32_t storedCrc = loadLe32(trailer);
    const std::uint64_t start = loadLe32(trailer + 4);
    if (start == 0)
        return result; // the restore marker
    if (start + 8 > length) {
        result.status = impossible;
        return result;
    }

    result.textLength = length - start - 8;
    if (result.textLength > MaxTextLength) {
        result.status = Status::Oversized;
        return result;
    }
    if (start < imageEnd) {
        result.status = Status::BadTrailer; // a block never starts inside the image
        return result;
    }
    std::string text(static_cast<std::size_t>(result.textLength), '\0');
    if (result.textLength > 0 && !readAt(start, text.data(), text.size())) {
        result.status = Status::Unreadable;
        return result;
    }
    if (Crc32(text.data(), text.size()) != storedCrc) {
        result.status = Status::BadChecksum;
        result.text = std::move(text);
        return result;
    }
    result.status = Status::Valid;
    result.text = std::move(text);
    return result;
}

NewestBlock ReadNewest(const std::string& path)
{
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return unreadable(path, "cannot be opened");
    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return unreadable(path, "cannot be read");
    const off_t end = ftello(file.get());
    if (end < 0)
        return unreadable(path, "cannot be read");
    const NewestBlock result = ReadNewest(static_cast<std::uint64_t>(end),
                                          [&](std::uint64_t offset, void* buffer, std::size_t size) {
                                              return readAt(file.get(), offset, buffer, size);
                                          });
    if (result.status == Status::Unreadable)
        return unreadable(path, "cannot be read");
    return result;
}

} // namespace ConfigBlock
