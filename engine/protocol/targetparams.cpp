#include "engine/protocol/targetparams.h"

namespace {

void put(TargetParamsBytes& out, std::size_t offset, std::uint32_t value, int width, bool bigEndian)
{
    for (int i = 0; i < width; ++i) {
        const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
        out[offset + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

std::uint32_t get(const std::uint8_t* in, std::size_t offset, int width, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
        value |= std::uint32_t(in[offset + i]) << shift;
    }
    return value;
}

} // namespace

TargetParamsBytes EncodeTargetParams(const TargetParams& p, bool bigEndian)
{
    TargetParamsBytes out{};
    out[0] = p.workMode;
    out[1] = p.chipCode;
    put(out, 2, p.xtalKHz, 2, bigEndian);
    out[4] = p.flashIf;
    out[5] = p.memType;
    out[6] = p.memSize;
    out[7] = p.reserved7;
    put(out, 8, p.sectionStart, 4, bigEndian);
    put(out, 12, p.sectionSize, 4, bigEndian);
    out[16] = p.reserved16;
    out[17] = p.sdramMode;
    out[18] = p.reserved18[0];
    out[19] = p.reserved18[1];
    put(out, 20, p.protectedStart, 4, bigEndian);
    put(out, 24, p.protectedLen, 4, bigEndian);
    return out;
}

TargetParams DecodeTargetParams(const std::uint8_t* in, bool bigEndian)
{
    TargetParams p;
    p.workMode = in[0];
    p.chipCode = in[1];
    p.xtalKHz = static_cast<std::uint16_t>(get(in, 2, 2, bigEndian));
    p.flashIf = in[4];
    p.memType = in[5];
    p.memSize = in[6];
    p.reserved7 = in[7];
    p.sectionStart = get(in, 8, 4, bigEndian);
    p.sectionSize = get(in, 12, 4, bigEndian);
    p.reserved16 = in[16];
    p.sdramMode = in[17];
    p.reserved18[0] = in[18];
    p.reserved18[1] = in[19];
    p.protectedStart = get(in, 20, 4, bigEndian);
    p.protectedLen = get(in, 24, 4, bigEndian);
    return p;
}
