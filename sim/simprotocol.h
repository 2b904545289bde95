#pragma once

// The target protocol as the simulated board knows it: its own copy of the
// constants, the chip table with the image files each chip must receive,
// and the decoding of the parameter record. Nothing here comes from the
// tool's code, so a host whose constants, catalogue or record encoding are
// wrong disagrees with the board instead of agreeing with itself.

#include "sim/simjob.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace SimProtocol {

inline constexpr std::uint8_t FrameStart = 0xFE;
inline constexpr std::uint8_t FrameEnd = 0xFF;
inline constexpr std::uint8_t SignOfLife = 0x55; // alternating bits, what boot ROMs send for autobaud
inline constexpr std::uint8_t HandshakeByte = 'X';
inline constexpr std::size_t FirstStageBlockSize = 2048;
inline constexpr std::size_t RecordOffset = 2016;
inline constexpr std::size_t RecordSize = 28;
inline constexpr int DramProgramBaud = 115200;
// Only this chip, with a section at this start, is sent the image's own
// first bytes at the hardware check; every other job sends zeros.
inline constexpr std::uint8_t HeaderChip = 0;
inline constexpr std::uint32_t HeaderSectionStart = 0x30000;
inline constexpr std::size_t HeaderSize = 8;
// The most bytes the host takes from its port at once: the bytes it echoes
// after 'G' and after the dump's last byte open such an arrival.
inline constexpr std::size_t HostReadSize = 10240;
// The pauses the host makes before it answers, which give the boot code
// and the DRAM program time (the one before the check byte is the board's
// own initTimeMs).
inline constexpr std::chrono::milliseconds StepPause{10};
inline constexpr std::chrono::milliseconds DramPause{50};

} // namespace SimProtocol

// Chip families by chip code: below 32, 32 to 63, 64 and above.
enum class SimFamily { Family0, Family32, Family64 };

struct SimChip
{
    std::string_view name; // as the host's Chip Type list shows it
    std::uint8_t code;
    std::string_view firstStageFile; // the data file of the image the boot ROM must receive
    std::string_view dramFile;       // the data file of the DRAM program
};

// The 23 chips, in the order of the host's Chip Type list.
std::span<const SimChip> SimChips();
const SimChip* SimChipByCode(std::uint8_t code);
const SimChip* SimChipByName(std::string_view name);
// The chip's name, or "chip code N" for a code no chip has.
std::string SimChipName(std::uint8_t code);

SimFamily SimFamilyOf(std::uint8_t chipCode);
// The byte the boot ROM waits for in answer to its signs of life.
std::uint8_t SimSyncByte(SimFamily family);
// The word that announces the first-stage block (512 in the family's byte
// order); Family0 sends none.
std::optional<std::array<std::uint8_t, 4>> SimAnnouncementWord(SimFamily family);
// The record of the first-stage block, read in the family's byte order:
// big-endian below code 64, as stored above.
SimRecord SimDecodeRecord(const std::uint8_t* bytes, SimFamily family);

// The boot line speed that the crystal gives the boot ROM; 0 for a crystal
// the boot ROM does not know.
int SimBootBaud(std::uint16_t xtalKHz);

// The board's option values with the names the host's lists give them.
std::span<const std::string_view> SimFlashInterfaceNames();
std::span<const std::string_view> SimMemoryTypeNames();
std::span<const std::string_view> SimMemorySizeNames();
std::span<const std::string_view> SimSdramModeNames();
std::string_view SimModeName(std::uint8_t workMode); // "?" beyond the three modes

// The bytes of a committed image data file, compiled into the board by
// name; empty data for a name the board does not carry.
struct SimImage
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    bool isNull() const { return data == nullptr; }
};
SimImage SimImageFile(std::string_view name);
