#pragma once

#include <cstdint>

// A chip's family, fixed by its one-byte chip code: Family0 below 32,
// Family32 from 32 to 63, Family64 from 64. The family chooses the boot sync
// byte, the announcement word before the first-stage block, the parameter
// record's byte order and the DRAM program.
enum class ChipFamily { Family0, Family32, Family64 };

ChipFamily ChipFamilyOf(std::uint8_t chipCode);
