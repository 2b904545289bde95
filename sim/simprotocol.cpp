/*
 * Answers questions about the simulated target from constant tables: which images a chip takes,
 * what its family's handshake looks like, how its parameter record is read and what speed its
 * crystal gives. A chip code leads to a family through SimFamilyOf, and the family then selects
 * the sync byte, the announcement word and the byte order. The functions share no mutable state,
 * so they can be called in any order. Unknown input gives a marker value, such as a null pointer,
 * 0 or "?", and the caller decides what that means for the job.
 */
#include "sim/simprotocol.h"

#include <algorithm>

namespace {

// Codes have gaps, so a code is not an index: code 32 sits at position 17. Several chips share a
// first-stage file, so a file name does not identify a chip.
constexpr SimChip Chips[] = {
    {"TQ207V", 0, "firststage_00.bin", "dram_a.bin"},
    {"TQ201", 1, "firststage_01.bin", "dram_a.bin"},
    {"TQ202", 2, "firststage_01.bin", "dram_a.bin"},
    {"TQ203", 3, "firststage_01.bin", "dram_a.bin"},
    {"TQ204", 4, "firststage_04.bin", "dram_a.bin"},
    {"TQ205", 5, "firststage_05.bin", "dram_a.bin"},
    {"TQ206", 6, "firststage_06.bin", "dram_a.bin"},
    {"TQ207", 7, "firststage_00.bin", "dram_a.bin"},
    {"TQ208", 8, "firststage_06.bin", "dram_a.bin"},
    {"TQ209", 9, "firststage_06.bin", "dram_a.bin"},
    {"TQ210", 10, "firststage_06.bin", "dram_a.bin"},
    {"TQ211", 11, "firststage_11.bin", "dram_a.bin"},
    {"TQ212", 12, "firststage_11.bin", "dram_a.bin"},
    {"TQ213", 13, "firststage_13.bin", "dram_a.bin"},
    {"TQ214", 14, "firststage_13.bin", "dram_a.bin"},
    {"TQ215", 15, "firststage_15.bin", "dram_a.bin"},
    {"TQ201Q", 16, "firststage_16.bin", "dram_a.bin"},
    // The TQ433 belongs to the second family but loads the first family's
    // DRAM program.
    {"TQ432", 32, "firststage_32.bin", "dram_b.bin"},
    {"TQ433", 33, "firststage_33.bin", "dram_a.bin"},
    {"TQ664", 64, "firststage_64.bin", "dram_c.bin"},
    {"TQ665", 65, "firststage_65.bin", "dram_c.bin"},
    {"TQ665B", 66, "firststage_66.bin", "dram_c.bin"},
    {"TQ667", 67, "firststage_67.bin", "dram_c.bin"},
};

// The position in each of these lists is the value the record stores, so a flash interface of 1
// reads "SPI Flash". Reordering a list changes the meaning of the values.
constexpr std::string_view FlashInterfaces[] = {"Parallel Flash", "SPI Flash", "Nand Flash"};
constexpr std::string_view MemoryTypes[] = {"SDRAM", "DDRAM"};
constexpr std::string_view MemorySizes[] = {"64Mbit", "128Mbit", "256Mbit", "512Mbit"};
constexpr std::string_view SdramModes[] = {"full-page", "burst"};
constexpr std::string_view Modes[] = {"Download", "Erase", "Dump"};

std::uint32_t field(const std::uint8_t* bytes, std::size_t offset, int width, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        // The crystal 27000 is 0x6978: big-endian bytes 69 78 get the shifts 8 and 0,
        // little-endian bytes 78 69 the shifts 0 and 8.
        const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
        // Widening to 32 unsigned bits before the shift keeps a top byte of 0x80 or more, moved up
        // by 24, out of an int's sign bit.
        value |= std::uint32_t(bytes[offset + i]) << shift;
    }
    return value;
}

} // namespace

std::span<const SimChip> SimChips()
{
    return Chips;
}

const SimChip* SimChipByCode(std::uint8_t code)
{
    const auto it =
        std::find_if(std::begin(Chips), std::end(Chips), [&](const SimChip& c) { return c.code == code; });
    // The pointer leads into the static table, so it stays valid and nobody frees it.
    return it == std::end(Chips) ? nullptr : &*it;
}

const SimChip* SimChipByName(std::string_view name)
{
    const auto it =
        std::find_if(std::begin(Chips), std::end(Chips), [&](const SimChip& c) { return c.name == name; });
    return it == std::end(Chips) ? nullptr : &*it;
}

std::string SimChipName(std::uint8_t code)
{
    if (const SimChip* chip = SimChipByCode(code))
        return std::string(chip->name);
    return "chip code " + std::to_string(code);
}

SimFamily SimFamilyOf(std::uint8_t chipCode)
{
    // The family follows from the code's range and not from the table, so a code no chip has, such
    // as 40, still gets one.
    if (chipCode < 32)
        return SimFamily::Family0;
    return chipCode < 64 ? SimFamily::Family32 : SimFamily::Family64;
}

std::uint8_t SimSyncByte(SimFamily family)
{
    return family == SimFamily::Family0 ? 0x18 : 0x59;
}

std::optional<std::array<std::uint8_t, 4>> SimAnnouncementWord(SimFamily family)
{
    switch (family) {
    case SimFamily::Family0: return std::nullopt;
    case SimFamily::Family32: return std::array<std::uint8_t, 4>{0x00, 0x00, 0x02, 0x00};
    case SimFamily::Family64: return std::array<std::uint8_t, 4>{0x00, 0x02, 0x00, 0x00};
    }
    // Reached only by a value outside the three enumerators.
    return std::nullopt;
}

SimRecord SimDecodeRecord(const std::uint8_t* bytes, SimFamily family)
{
    // The caller must supply 28 bytes, as the last field ends at offset 27. Nothing is validated
    // here; SimSession::checkRecord judges the values.
    const bool bigEndian = family != SimFamily::Family64;
    SimRecord record;
    record.workMode = bytes[0];
    record.chipCode = bytes[1];
    record.xtalKHz = static_cast<std::uint16_t>(field(bytes, 2, 2, bigEndian));
    record.flashIf = bytes[4];
    record.memType = bytes[5];
    record.memSize = bytes[6];
    record.reserved7 = bytes[7];
    record.sectionStart = field(bytes, 8, 4, bigEndian);
    record.sectionSize = field(bytes, 12, 4, bigEndian);
    record.reserved16 = bytes[16];
    record.sdramMode = bytes[17];
    record.reserved18[0] = bytes[18];
    record.reserved18[1] = bytes[19];
    record.protectedStart = field(bytes, 20, 4, bigEndian);
    record.protectedLen = field(bytes, 24, 4, bigEndian);
    return record;
}

int SimBootBaud(std::uint16_t xtalKHz)
{
    switch (xtalKHz) {
    case 27000: return 115200;
    case 16000:
    case 13500: return 57600;
    case 8000: return 38400;
    case 4000: return 9600;
    default: return 0;
    }
}

std::span<const std::string_view> SimFlashInterfaceNames()
{
    return FlashInterfaces;
}

std::span<const std::string_view> SimMemoryTypeNames()
{
    return MemoryTypes;
}

std::span<const std::string_view> SimMemorySizeNames()
{
    return MemorySizes;
}

std::span<const std::string_view> SimSdramModeNames()
{
    return SdramModes;
}

std::string_view SimModeName(std::uint8_t workMode)
{
    return workMode < std::size(Modes) ? Modes[workMode] : "?";
}
