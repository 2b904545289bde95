#include "engine/images/targetimages.h"

#include "engine/protocol/chipfamily.h"

// The size needs a symbol of its own because sizeof cannot be applied to an array declared without
// a bound; dram_a, for example, is paired with dram_a_size.
#define QUORVELL_DECLARE_IMAGE(symbol)                                                                       \
    extern const unsigned char symbol[];                                                                     \
    extern const std::size_t symbol##_size;

QUORVELL_DECLARE_IMAGE(firststage_00)
QUORVELL_DECLARE_IMAGE(firststage_01)
QUORVELL_DECLARE_IMAGE(firststage_04)
QUORVELL_DECLARE_IMAGE(firststage_05)
QUORVELL_DECLARE_IMAGE(firststage_06)
QUORVELL_DECLARE_IMAGE(firststage_11)
QUORVELL_DECLARE_IMAGE(firststage_13)
QUORVELL_DECLARE_IMAGE(firststage_15)
QUORVELL_DECLARE_IMAGE(firststage_16)
QUORVELL_DECLARE_IMAGE(firststage_32)
QUORVELL_DECLARE_IMAGE(firststage_33)
QUORVELL_DECLARE_IMAGE(firststage_64)
QUORVELL_DECLARE_IMAGE(firststage_65)
QUORVELL_DECLARE_IMAGE(firststage_66)
QUORVELL_DECLARE_IMAGE(firststage_67)
QUORVELL_DECLARE_IMAGE(dram_a)
QUORVELL_DECLARE_IMAGE(dram_b)
QUORVELL_DECLARE_IMAGE(dram_c)

#undef QUORVELL_DECLARE_IMAGE

namespace {

ImageBytes bytes(const unsigned char* data, std::size_t size)
{
    return ImageBytes{data, size};
}

} // namespace

ImageBytes FirstStageImage(std::uint8_t chipCode)
{
    // Several chips run identical first-stage code; each distinct image is
    // stored once.
    switch (chipCode) {
    case 0:
    case 7: return bytes(firststage_00, firststage_00_size);
    case 1:
    case 2:
    case 3: return bytes(firststage_01, firststage_01_size);
    case 4: return bytes(firststage_04, firststage_04_size);
    case 5: return bytes(firststage_05, firststage_05_size);
    case 6:
    case 8:
    case 9:
    case 10: return bytes(firststage_06, firststage_06_size);
    case 11:
    case 12: return bytes(firststage_11, firststage_11_size);
    case 13:
    case 14: return bytes(firststage_13, firststage_13_size);
    case 15: return bytes(firststage_15, firststage_15_size);
    case 16: return bytes(firststage_16, firststage_16_size);
    case 32: return bytes(firststage_32, firststage_32_size);
    case 33: return bytes(firststage_33, firststage_33_size);
    case 64: return bytes(firststage_64, firststage_64_size);
    case 65: return bytes(firststage_65, firststage_65_size);
    case 66: return bytes(firststage_66, firststage_66_size);
    case 67: return bytes(firststage_67, firststage_67_size);
    // Codes between and beyond the groups, such as 17 or 34, get a null image, which isNull()
    // reveals.
    default: return ImageBytes{};
    }
}

ImageBytes DramImage(DramImageId id)
{
    switch (id) {
    case DramImageId::A: return bytes(dram_a, dram_a_size);
    case DramImageId::B: return bytes(dram_b, dram_b_size);
    case DramImageId::C: return bytes(dram_c, dram_c_size);
    }
    return ImageBytes{};
}

DramImageId DramImageForChip(std::uint8_t chipCode)
{
    constexpr std::uint8_t Tq433 = 33;
    switch (ChipFamilyOf(chipCode)) {
    case ChipFamily::Family0: return DramImageId::A;
    // The one split inside a family: 33 shares image A with Family0, while the other Family32
    // codes, such as 32, get B.
    case ChipFamily::Family32: return chipCode == Tq433 ? DramImageId::A : DramImageId::B;
    case ChipFamily::Family64: return DramImageId::C;
    }
    // Reached only for a family value that no case names.
    return DramImageId::A;
}
