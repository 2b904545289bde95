#pragma once

// How the simulated board writes bytes and numbers in its reports, so that
// every deviation reads the same way.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string SimHex8(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

inline std::string SimHex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// "00 02 00 00"
inline std::string SimHexBytes(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        text += byte;
    }
    return text;
}
