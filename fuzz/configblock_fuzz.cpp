// Fuzz target: the configuration block reader on arbitrary file contents.
// The bytes are the whole executable file; the reader must never crash, and
// what it accepts must be a text whose checksum is the one stored. Then the
// same bytes, as a text, are appended as a new block and must read back
// unchanged.
#include "config/blockreader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A file in memory, named through this process's descriptor table, so the
// reader opens it as it opens any file.
class MemoryFile
{
public:
    explicit MemoryFile(const std::string& bytes) : m_fd(::memfd_create("configblock", MFD_CLOEXEC))
    {
        if (m_fd < 0)
            std::abort();
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                std::abort();
            done += std::size_t(n);
        }
    }
    ~MemoryFile() { ::close(m_fd); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

std::uint32_t loadLe32(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes[offset + std::size_t(i)]);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        const MemoryFile file(bytes);
        const ConfigBlock::NewestBlock block = ConfigBlock::ReadNewest(file.path());
        if (block.status == ConfigBlock::Status::Unreadable)
            std::abort();
        if (block.status == ConfigBlock::Status::Valid) {
            const std::uint32_t start = loadLe32(bytes, size - 4);
            if (block.text != bytes.substr(start, size - start - 8) ||
                ConfigBlock::Crc32(block.text.data(), block.text.size()) != loadLe32(bytes, size - 8))
                std::abort();
        }
    }

    // Appending a block always gives a file whose newest block is that text,
    // unless the file is a program cut short: its headers reach past its end
    // or cannot be read in it, so the block's own bytes would be read as
    // headers and where it begins cannot be told.
    const std::string prefix = bytes.empty() ? std::string("\x7f"
                                                           "ELF")
                                             : bytes;
    const ConfigBlock::ReadAt readPrefix = [&](std::uint64_t offset, void* buffer, std::size_t length) {
        if (offset > prefix.size() || length > prefix.size() - offset)
            return false;
        std::memcpy(buffer, prefix.data() + offset, length);
        return true;
    };
    const bool program = prefix.compare(0, 4, "\x7f"
                                              "ELF") == 0 ||
                         prefix.compare(0, 2, "MZ") == 0;
    const std::uint64_t imageEnd = ConfigBlock::ImageEnd(prefix.size(), readPrefix);
    if (imageEnd > prefix.size() || (program && imageEnd == 0))
        return 0;
    std::string block;
    if (!ConfigBlock::MakeBlock(bytes, prefix.size(), &block))
        std::abort();
    const MemoryFile extended(prefix + block);
    const ConfigBlock::NewestBlock again = ConfigBlock::ReadNewest(extended.path());
    if (again.status != ConfigBlock::Status::Valid || again.text != bytes)
        std::abort();
    return 0;
}
