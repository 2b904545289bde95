#pragma once

#include "engine/protocol/imagebytes.h"

#include <cstddef>
#include <cstdint>

// The target firmware that the boot stage sends: one first-stage image per
// chip code (run by the boot ROM from the 2048-byte first-stage block) and
// three DRAM images (loaded by the first stage). The bytes are compiled into
// the program from the data files of this folder.
// The first-stage image of a chip code; null for codes that have none.
ImageBytes FirstStageImage(std::uint8_t chipCode);

enum class DramImageId { A, B, C };

ImageBytes DramImage(DramImageId id);

// Family0 chips and the TQ433 take A, the TQ432 takes B, Family64 takes C.
DramImageId DramImageForChip(std::uint8_t chipCode);
