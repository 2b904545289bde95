// What the board accepts as the compressed image, and what it reports.
#include "scriptedhost.h"

#include "sim/simgzip.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

std::vector<std::uint8_t> content()
{
    std::vector<std::uint8_t> bytes(30000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 / 7);
    return bytes;
}

SimGzipResult inflate(const std::vector<std::uint8_t>& member, std::size_t limit = 1 << 20)
{
    return InflateGzipMember(member, limit, nullptr);
}

TEST(SimGzip, TheDocumentedFormDecompressesWithoutRemarks)
{
    int slices = 0;
    const SimGzipResult result = InflateGzipMember(GzipMember(content()), 1 << 20, [&](int) { ++slices; });
    ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
    EXPECT_EQ(result.data, content());
    EXPECT_TRUE(result.formDeviations.empty());
    EXPECT_EQ(slices, 8);
}

TEST(SimGzip, AnEmptySectionIsAGoodMember)
{
    const SimGzipResult result = inflate(GzipMember({}));
    ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
    EXPECT_TRUE(result.data.empty());
}

struct BadCase
{
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const char* failure;
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class SimGzipBad : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(SimGzipBad, IsRefusedWithItsReason)
{
    std::vector<std::uint8_t> member = GzipMember(content());
    GetParam().spoil(member);
    const SimGzipResult result = inflate(member);
    EXPECT_EQ(result.verdict, SimGzipResult::Verdict::Bad);
    EXPECT_NE(result.failure.find(GetParam().failure), std::string::npos) << result.failure;
}

INSTANTIATE_TEST_SUITE_P(
    Members, SimGzipBad,
    ::testing::Values(
        BadCase{"Magic", [](auto& m) { m[1] = 0x8C; }, "magic"},
        BadCase{"Method", [](auto& m) { m[2] = 7; }, "compression method"},
        BadCase{"ReservedFlag", [](auto& m) { m[3] |= 0x20; }, "reserved bits"},
        BadCase{"NameWithoutEnd", [](auto& m) { m.resize(20); }, "header runs past"},
        BadCase{"TooShort", [](auto& m) { m.resize(12); }, "fewer than a gzip header"},
        BadCase{"CorruptData",
                [](auto& m) {
                    m[40] ^= 0xFF;
                    m[41] ^= 0xFF;
                },
                "corrupt"},
        BadCase{"Truncated", [](auto& m) { m.resize(m.size() / 2); }, "ends inside the compressed"},
        BadCase{"NoTrailer", [](auto& m) { m.resize(m.size() - 5); }, "ends inside its trailer"},
        BadCase{"TrailerCrc", [](auto& m) { m[m.size() - 8] ^= 1; }, "CRC"},
        BadCase{"TrailerLength", [](auto& m) { m[m.size() - 4] ^= 1; }, "length"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimGzip, OtherHeadersDecompressButAreReported)
{
    struct Case
    {
        std::vector<std::uint8_t> member;
        const char* remark;
    };
    const Case cases[] = {
        {GzipMember(content(), 9, "_downloadres.tmp", nullptr, false), "XFL is 0x02"},
        {GzipMember(content(), 6, "image.bin", nullptr, false), "file name is \"image.bin\""},
        {GzipMember(content(), 6, nullptr, nullptr, false), "carries no file name"},
        {GzipMember(content(), 6, "_downloadres.tmp", "note", false), "flags are 0x18"},
        {GzipMember(content(), 6, "_downloadres.tmp", nullptr, true), "flags are 0x0A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remark);
        const SimGzipResult result = inflate(c.member);
        ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
        EXPECT_EQ(result.data, content());
        const auto& remarks = result.formDeviations;
        EXPECT_TRUE(std::any_of(remarks.begin(), remarks.end(), [&](const std::string& remark) {
            return remark.find(c.remark) != std::string::npos;
        }));
    }
}

TEST(SimGzip, BytesBehindTheMemberAreReported)
{
    std::vector<std::uint8_t> member = GzipMember(content());
    const std::vector<std::uint8_t> second = GzipMember({1, 2, 3});
    member.insert(member.end(), second.begin(), second.end());
    const SimGzipResult result = inflate(member);
    ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good);
    EXPECT_EQ(result.data, content());
    ASSERT_EQ(result.formDeviations.size(), 1u);
    EXPECT_NE(result.formDeviations[0].find("follow the gzip member"), std::string::npos);
}

TEST(SimGzip, OutputBeyondTheLimitIsTooLarge)
{
    EXPECT_EQ(inflate(GzipMember(content()), content().size()).verdict, SimGzipResult::Verdict::Good);
    EXPECT_EQ(inflate(GzipMember(content()), content().size() - 1).verdict, SimGzipResult::Verdict::TooLarge);
}

} // namespace
