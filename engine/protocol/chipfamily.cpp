#include "engine/protocol/chipfamily.h"

ChipFamily ChipFamilyOf(std::uint8_t chipCode)
{
    if (chipCode < 32)
        return ChipFamily::Family0;
    if (chipCode < 64)
        return ChipFamily::Family32;
    return ChipFamily::Family64;
}
