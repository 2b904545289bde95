#pragma once

#include "updater/handoffsettings.h"

#include <cstddef>

// Masks or unmasks the head of the updater image in place: exclusive or is
// its own inverse, so the build and WriteUpdater share this one function.
inline void ToggleUpdaterMask(unsigned char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size && i < UpdaterMaskedLength; ++i)
        bytes[i] ^= UpdaterMaskByte;
}
