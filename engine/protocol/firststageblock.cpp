#include "engine/protocol/firststageblock.h"

#include "engine/protocol/chipfamily.h"

#include <algorithm>
#include <cstring>

FirstStageBlock BuildFirstStageBlock(const ImageBytes& image, const TargetParams& params)
{
    FirstStageBlock block{};
    if (!image.isNull())
        std::memcpy(block.data(), image.data, std::min(image.size, FirstStageImageLimit));
    const bool bigEndian = ChipFamilyOf(params.chipCode) != ChipFamily::Family64;
    const TargetParamsBytes record = EncodeTargetParams(params, bigEndian);
    std::copy(record.begin(), record.end(), block.begin() + FirstStageRecordOffset);
    return block;
}

std::optional<BlockAnnouncement> FirstStageAnnouncement(std::uint8_t chipCode)
{
    switch (ChipFamilyOf(chipCode)) {
    case ChipFamily::Family0: return std::nullopt;
    case ChipFamily::Family32: return BlockAnnouncement{0x00, 0x00, 0x02, 0x00};
    case ChipFamily::Family64: return BlockAnnouncement{0x00, 0x02, 0x00, 0x00};
    }
    return std::nullopt;
}
