#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The board and job parameter record that the first-stage boot code on the
// target reads at offset 2016 of the first-stage block. The layout is fixed
// by the target firmware: 28 bytes, packed, multi-byte fields little-endian
// in host memory.
#pragma pack(push, 1)
struct TargetParams
{
    std::uint8_t workMode = 0; // 0 download, 1 erase, 2 dump
    std::uint8_t chipCode = 0; // see ChipModelTable
    std::uint16_t xtalKHz = 0; // crystal frequency; also picks the boot line speed
    std::uint8_t flashIf = 0;
    std::uint8_t memType = 0;
    std::uint8_t memSize = 0;
    std::uint8_t reserved7 = 0;
    std::uint32_t sectionStart = 0;
    std::uint32_t sectionSize = 0;
    std::uint8_t reserved16 = 0;
    std::uint8_t sdramMode = 0;
    std::uint8_t reserved18[2] = {0, 0};
    std::uint32_t protectedStart = 0;
    std::uint32_t protectedLen = 0;
};
#pragma pack(pop)

static_assert(sizeof(TargetParams) == 28, "the target reads exactly 28 bytes");
static_assert(offsetof(TargetParams, xtalKHz) == 2);
static_assert(offsetof(TargetParams, flashIf) == 4);
static_assert(offsetof(TargetParams, sectionStart) == 8);
static_assert(offsetof(TargetParams, sectionSize) == 12);
static_assert(offsetof(TargetParams, sdramMode) == 17);
static_assert(offsetof(TargetParams, protectedStart) == 20);
static_assert(offsetof(TargetParams, protectedLen) == 24);

enum class WorkMode : std::uint8_t { Download = 0, Erase = 1, Dump = 2 };

using TargetParamsBytes = std::array<std::uint8_t, sizeof(TargetParams)>;

// The record as the target expects it on the wire: chip families below code
// 64 read their multi-byte fields big-endian, the others little-endian.
// Serialised field by field, so the result does not depend on the host's
// byte order.
TargetParamsBytes EncodeTargetParams(const TargetParams& params, bool bigEndian);

// The inverse, used by the simulated board to read what the host sent.
TargetParams DecodeTargetParams(const std::uint8_t* bytes, bool bigEndian);
