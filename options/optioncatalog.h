#pragma once

#include "engine/protocol/chipfamily.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The vocabulary of the six target option lists. The position of an entry
// is the number it is stored under (profile store, [Config] keys) and, for
// all lists but Chip Type and Xtal, the value written into TargetParams.

inline constexpr std::array<std::string_view, 23> ChipModelTable = {
    "TQ207V", "TQ201", "TQ202", "TQ203", "TQ204", "TQ205",  "TQ206", "TQ207",
    "TQ208",  "TQ209", "TQ210", "TQ211", "TQ212", "TQ213",  "TQ214", "TQ215",
    "TQ201Q", "TQ432", "TQ433", "TQ664", "TQ665", "TQ665B", "TQ667",
};

inline constexpr std::array<std::string_view, 6> XtalTexts = {
    "27 MHz", "13.5 MHz", "16 MHz", "8 MHz", "4 MHz", "28.8MHz",
};
inline constexpr std::array<std::string_view, 3> FlashIfTexts = {
    "Parallel Flash",
    "SPI Flash",
    "Nand Flash",
};
inline constexpr std::array<std::string_view, 2> MemTypeTexts = {"SDRAM", "DDRAM"};
inline constexpr std::array<std::string_view, 4> MemSizeTexts = {
    "64Mbit",
    "128Mbit",
    "256Mbit",
    "512Mbit",
};
inline constexpr std::array<std::string_view, 2> SdramModeTexts = {"full-page", "burst"};
inline constexpr std::array<std::string_view, 3> WorkModeTexts = {"Download", "Erase", "Dump"};

// Chip Type list position to chip code: 0-16 stay, 17-18 become 32-33,
// 19 and above become 64 and up. Stored as one byte.
std::uint8_t ChipCodeFromIndex(int position);

// The text shown in the Xtal list to the crystal frequency in kHz. The
// "28.8MHz" board is driven like a 27 MHz board, so it gives 27000.
std::uint16_t XtalKHzFromText(std::string_view text);

// Position of text in a list, or -1 when the list has no such entry.
int IndexOfText(std::span<const std::string_view> list, std::string_view text);
