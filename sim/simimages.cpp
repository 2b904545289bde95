// The committed image data files, compiled into the board under names of
// its own (see sim/CMakeLists.txt), so that the board looks them up by file
// name and never through the tool's catalogue.
#include "sim/simprotocol.h"

// Builds a table of embedded images and finds an entry by its file name. Each symbol goes through
// two macros: this one declares the byte array and its size, which are defined elsewhere, and
// SIM_IMAGE turns the same symbol into a table row. A new image therefore needs a line in both
// lists. SimImageFile() then searches the table from the start.
#define SIM_DECLARE_IMAGE(symbol)                                                                            \
    extern const unsigned char sim_##symbol[];                                                               \
    extern const std::size_t sim_##symbol##_size;

SIM_DECLARE_IMAGE(firststage_00)
SIM_DECLARE_IMAGE(firststage_01)
SIM_DECLARE_IMAGE(firststage_04)
SIM_DECLARE_IMAGE(firststage_05)
SIM_DECLARE_IMAGE(firststage_06)
SIM_DECLARE_IMAGE(firststage_11)
SIM_DECLARE_IMAGE(firststage_13)
SIM_DECLARE_IMAGE(firststage_15)
SIM_DECLARE_IMAGE(firststage_16)
SIM_DECLARE_IMAGE(firststage_32)
SIM_DECLARE_IMAGE(firststage_33)
SIM_DECLARE_IMAGE(firststage_64)
SIM_DECLARE_IMAGE(firststage_65)
SIM_DECLARE_IMAGE(firststage_66)
SIM_DECLARE_IMAGE(firststage_67)
SIM_DECLARE_IMAGE(dram_a)
SIM_DECLARE_IMAGE(dram_b)
SIM_DECLARE_IMAGE(dram_c)

#undef SIM_DECLARE_IMAGE

namespace {

struct ImageFile
{
    std::string_view name;
    const unsigned char* data;
    // A pointer, because the value is not known while this file is compiled; the lookup reads it.
    const std::size_t* size;
};

// The symbol dram_a gives the name "dram_a.bin", the array sim_dram_a and the address of
// sim_dram_a_size.
#define SIM_IMAGE(symbol)                                                                                    \
    {                                                                                                        \
#symbol ".bin", sim_##symbol, &sim_##symbol##_size                                                   \
    }

const ImageFile ImageFiles[] = {
    SIM_IMAGE(firststage_00), SIM_IMAGE(firststage_01), SIM_IMAGE(firststage_04), SIM_IMAGE(firststage_05),
    SIM_IMAGE(firststage_06), SIM_IMAGE(firststage_11), SIM_IMAGE(firststage_13), SIM_IMAGE(firststage_15),
    SIM_IMAGE(firststage_16), SIM_IMAGE(firststage_32), SIM_IMAGE(firststage_33), SIM_IMAGE(firststage_64),
    SIM_IMAGE(firststage_65), SIM_IMAGE(firststage_66), SIM_IMAGE(firststage_67), SIM_IMAGE(dram_a),
    SIM_IMAGE(dram_b),        SIM_IMAGE(dram_c),
};

#undef SIM_IMAGE

} // namespace

SimImage SimImageFile(std::string_view name)
{
    for (const ImageFile& file : ImageFiles) {
        // The whole name must match, case and extension included: "dram_a.bin" is found, "dram_a"
        // is not and yields an empty-initialised SimImage.
        if (file.name == name)
            return SimImage{file.data, *file.size};
    }
    return SimImage{};
}
