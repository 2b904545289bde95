/*
 * Checks the 28-byte wire form of the target parameters in both byte orders. Two helpers build
 * records with known values; the tests encode them, then compare the bytes with literal layouts,
 * with the record in memory, or with the record that decoding gives back. The byte order is passed
 * as an argument of its own, apart from the chip code.
 */
#include "distinctoptions.h"
#include "engine/protocol/targetparams.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

TargetParams mainCodeJob(std::uint8_t chipCode)
{
    TargetParams p;
    p.workMode = 0;
    p.chipCode = chipCode;
    // 27000 is 0x6978, whose two bytes differ, so a missing swap shows: 69 78 in big-endian form,
    // 78 69 in little-endian form.
    p.xtalKHz = 27000;
    p.sectionStart = 0x00010000;
    p.sectionSize = 0x00120000;
    p.protectedStart = 0x11223344;
    p.protectedLen = 0x55667788;
    return p;
}

// Every field distinct and non-zero, so that a field written to the place
// of another shows.
TargetParams distinctFields(std::uint8_t chipCode)
{
    // The option and protected-range values come from the helper; the assignments below replace
    // only the fields named there.
    TargetParams p = WithDistinctOptions({});
    p.workMode = 2;
    p.chipCode = chipCode;
    p.xtalKHz = 13500; // 0x34BC
    p.sectionStart = 0x00130000;
    p.sectionSize = 0x00008000;
    return p;
}

QByteArray bytesOf(const TargetParamsBytes& wire)
{
    return QByteArray(reinterpret_cast<const char*>(wire.data()), qsizetype(wire.size()));
}

} // namespace

TEST(TargetParams, EveryFieldLandsAtItsOffsetInBothByteOrders)
{
    struct Case
    {
        bool bigEndian;
        const char* hex; // the 28 bytes, field by field
    };
    const Case cases[] = {
        {true, "02 05 34bc 21 32 43 00 00130000 00008000 00 54 0000 11223344 55667788"},
        {false, "02 05 bc34 21 32 43 00 00001300 00800000 00 54 0000 44332211 88776655"},
    };
    for (const Case& c : cases) {
        // The spaces that group the fields are stripped, then both sides are printed byte by byte,
        // so a mismatch shows as readable hex.
        EXPECT_EQ(bytesOf(EncodeTargetParams(distinctFields(5), c.bigEndian)).toHex(' '),
                  QByteArray::fromHex(QByteArray(c.hex).replace(' ', "")).toHex(' '))
            << "bigEndian " << c.bigEndian;
    }
}

TEST(TargetParams, BigEndianWireFormTurnsEveryMultiByteField)
{
    const TargetParamsBytes wire = EncodeTargetParams(mainCodeJob(5), /*bigEndian=*/true);
    EXPECT_EQ(wire[1], 5);
    EXPECT_EQ(wire[2], 0x69);
    EXPECT_EQ(wire[3], 0x78);
    const std::uint8_t start[] = {0x00, 0x01, 0x00, 0x00};
    const std::uint8_t size[] = {0x00, 0x12, 0x00, 0x00};
    const std::uint8_t prot[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_TRUE(std::equal(start, start + 4, wire.begin() + 8));
    EXPECT_TRUE(std::equal(size, size + 4, wire.begin() + 12));
    EXPECT_TRUE(std::equal(prot, prot + 8, wire.begin() + 20));
    // Offsets 7, 16, 18 and 19 must go out as zero; 17 is left out because it carries a value.
    for (std::size_t reserved : {7u, 16u, 18u, 19u})
        EXPECT_EQ(wire[reserved], 0) << reserved;
}

TEST(TargetParams, LittleEndianWireFormIsTheRecordAsStored)
{
    const TargetParams p = mainCodeJob(64);
    const TargetParamsBytes wire = EncodeTargetParams(p, /*bigEndian=*/false);
    EXPECT_EQ(wire[2], 0x78);
    EXPECT_EQ(wire[3], 0x69);
    const std::uint8_t start[] = {0x00, 0x00, 0x01, 0x00};
    EXPECT_TRUE(std::equal(start, start + 4, wire.begin() + 8));
    // On a little-endian host the wire form is the memory image itself.
    EXPECT_EQ(std::memcmp(wire.data(), &p, sizeof p), 0);
}

TEST(TargetParams, DecodeReadsBackWhatEncodeWrote)
{
    const TargetParams p = distinctFields(33);
    for (bool bigEndian : {true, false}) {
        const TargetParamsBytes wire = EncodeTargetParams(p, bigEndian);
        const TargetParams back = DecodeTargetParams(wire.data(), bigEndian);
        // A byte comparison covers the reserved bytes as well as the named fields.
        EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0) << "bigEndian " << bigEndian;
    }
}
