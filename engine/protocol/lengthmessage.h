#pragma once

#include <array>
#include <cstdint>

// The length message with which the host announces the DRAM program and
// the download image: the length in three bytes, least significant first
// (so at most 16777215 bytes). The target answers with a check value, the
// three bytes exclusive-or'ed, and the host goes on only when the two agree.
using LengthMessage = std::array<std::uint8_t, 3>;

inline constexpr std::uint32_t LengthMessageLimit = 16777216; // the first length it cannot carry

// The message for length; bits above the 24th are not carried.
constexpr LengthMessage MakeLengthMessage(std::uint32_t length)
{
    return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16)};
}

// The check value the target answers the message with.
constexpr std::uint8_t LengthCheckValue(const LengthMessage& message)
{
    return static_cast<std::uint8_t>(message[0] ^ message[1] ^ message[2]);
}
