#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of a target image, compiled into the program (engine/images/).
struct ImageBytes
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    bool isNull() const { return data == nullptr; }
};

// The longest first-stage image: the parameter record follows at 2016.
inline constexpr std::size_t FirstStageImageLimit = 2016;
