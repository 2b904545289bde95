#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The board's flash memory, kept in a file so that it survives the board:
// a new file starts erased (all 0xFF). The file is locked while a board uses
// it, so that two boards never write the same flash.
class SimFlash
{
public:
    static constexpr std::uint32_t DefaultSize = 2 * 1024 * 1024;

    SimFlash() = default;
    ~SimFlash();
    SimFlash(const SimFlash&) = delete;
    SimFlash& operator=(const SimFlash&) = delete;

    // size 0 takes an existing file's size, or DefaultSize for a new file;
    // any other size must match an existing file.
    bool open(const std::string& path, std::uint32_t size, std::string* error);
    void close();

    std::uint32_t size() const { return m_size; }
    bool contains(std::uint64_t start, std::uint64_t length) const { return start + length <= m_size; }

    // False when the file refuses the operation (the board then reports a
    // flash error to the host).
    bool read(std::uint32_t offset, std::uint32_t length, std::vector<std::uint8_t>& out) const;
    bool write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
    bool erase(std::uint32_t offset, std::uint32_t length);

private:
    int m_fd = -1;
    std::uint32_t m_size = 0;
};
