// The length message of the DRAM program and the image: three bytes, least
// significant first, and the check value the target answers with.
#include "engine/protocol/lengthmessage.h"

#include <gtest/gtest.h>

TEST(LengthMessage, CarriesTheLengthInThreeBytesAndChecksThemAll)
{
    struct Case
    {
        std::uint32_t length;
        LengthMessage message;
        std::uint8_t check;
    };
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00}, 0x00},
        {19200, {0x00, 0x4B, 0x00}, 0x4B}, // a DRAM program
        {25000, {0xA8, 0x61, 0x00}, 0xC9},
        {0x012345, {0x45, 0x23, 0x01}, 0x67},   // the third byte counts in the check
        {16777215, {0xFF, 0xFF, 0xFF}, 0xFF},   // the largest length it carries
        {0x01ABCDEF, {0xEF, 0xCD, 0xAB}, 0x89}, // bits above the 24th are not carried
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(MakeLengthMessage(c.length), c.message);
        EXPECT_EQ(LengthCheckValue(c.message), c.check);
    }
    EXPECT_EQ(LengthMessageLimit, 16777216u);
}
