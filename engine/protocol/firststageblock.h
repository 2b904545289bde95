#pragma once

#include "engine/protocol/imagebytes.h"
#include "engine/protocol/targetparams.h"

#include <array>
#include <cstdint>
#include <optional>

// The 2048-byte block that the boot ROM loads and runs: the chip's
// first-stage image at offset 0 (at most FirstStageImageLimit bytes; the
// build refuses longer images), zeros up to offset 2016, then the parameter
// record in the byte order of the chip's family. Family32 and Family64
// boot ROMs expect a four-byte announcement before the block.
inline constexpr std::size_t FirstStageBlockSize = 2048;
inline constexpr std::size_t FirstStageRecordOffset = 2016;
static_assert(FirstStageRecordOffset == FirstStageImageLimit);
static_assert(FirstStageRecordOffset + sizeof(TargetParams) <= FirstStageBlockSize);

using FirstStageBlock = std::array<std::uint8_t, FirstStageBlockSize>;
using BlockAnnouncement = std::array<std::uint8_t, 4>;

FirstStageBlock BuildFirstStageBlock(const ImageBytes& image, const TargetParams& params);

// The word 512 in the byte order of the chip's family, or nothing for
// Family0, whose boot ROM takes the block unannounced.
std::optional<BlockAnnouncement> FirstStageAnnouncement(std::uint8_t chipCode);
