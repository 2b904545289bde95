// What the board accepts as the compressed image, and what it reports.
#include "scriptedhost.h"

#include "sim/simgzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The low byte of i * 31 / 7 climbs by 4 or 5 each step and repeats every 1792 bytes, since 1792 *
// 31 / 7 is 7936, or 31 * 256. The data are the same on every run and compress well.
std::vector<std::uint8_t> content()
{
    std::vector<std::uint8_t> bytes(30000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 / 7);
    return bytes;
}

// Its second half repeats its first at a distance of 20000 bytes, which
// a window of 16 KiB does not reach.
std::vector<std::uint8_t> repeatBeyond16KiB()
{
    std::vector<std::uint8_t> half(20000);
    // A fixed start value gives the same bytes on every run.
    std::uint32_t state = 7;
    for (std::uint8_t& byte : half) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods.
        // Bytes this irregular offer deflate hardly any matches among themselves.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    half.insert(half.end(), half.begin(), half.end());
    return half;
}

// Text of words from a small vocabulary: matches of many lengths and
// distances, on which each compression level makes other choices.
std::vector<std::uint8_t> wordText()
{
    std::uint32_t state = 3;
    // Captures state by reference, so each call advances the one sequence. The order of the calls
    // therefore decides the text, and an added call changes everything after it.
    const auto next = [&state](std::uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % below;
    };
    std::vector<std::string> words(300);
    for (std::string& word : words) {
        // Words are 2 to 9 letters long, from 'a' to 'j'. The length is drawn once, before the
        // letters.
        for (std::uint32_t length = 2 + next(8); length > 0; --length)
            word += static_cast<char>('a' + next(10));
    }
    std::vector<std::uint8_t> text;
    // The size is checked before a whole word and its space go in, so the text ends up between
    // 30000 and 30009 bytes long.
    while (text.size() < 30000) {
        const std::string& word = words[next(static_cast<std::uint32_t>(words.size()))];
        text.insert(text.end(), word.begin(), word.end());
        text.push_back(' ');
    }
    return text;
}

// Runs the board's decompression without a progress callback. The default limit of 1 MiB is far
// above the samples here, so only a test that passes its own limit can reach it.
SimGzipResult inflate(const std::vector<std::uint8_t>& member, std::size_t limit = 1 << 20)
{
    return InflateGzipMember(member, limit, nullptr);
}

TEST(SimGzip, TheDocumentedFormDecompressesWithoutRemarks)
{
    for (const std::vector<std::uint8_t>& data : {content(), wordText(), repeatBeyond16KiB()}) {
        int slices = 0;
        const SimGzipResult result =
            InflateGzipMember(GzipMember(data, {.mtime = 1234567890}), 1 << 20, [&](int) { ++slices; });
        ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
        EXPECT_EQ(result.data, data);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(result.formDeviations.empty()) << result.formDeviations.front();
        EXPECT_EQ(result.mtime, 1234567890u);
        // The samples differ in length, yet each must report 8 slices: the count does not grow
        // with the data.
        EXPECT_EQ(slices, 8);
    }
}

// XFL 2 marks the host's best compression: any deflate encoder's data are
// taken, as long as they inflate to the content; other marks are reported.
TEST(SimGzip, TheBestFormIsInflatedWithoutRemarks)
{
    for (const std::vector<std::uint8_t>& data : {content(), wordText()}) {
        const std::vector<std::uint8_t> member = GzipMember(data, {.level = 9, .mtime = 99});
        // Byte 8 of a gzip header is XFL. Checking it first makes sure that the member really
        // carries the mark this test is about.
        ASSERT_EQ(member[8], 2) << "zlib marks level 9 with XFL 2";
        const SimGzipResult result = inflate(member);
        ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
        EXPECT_TRUE(result.bestCompression);
        EXPECT_EQ(result.data, data);
        EXPECT_TRUE(result.formDeviations.empty()) << result.formDeviations.front();
    }
    // Level 1 gets another XFL mark. The content still inflates and the verdict stays Good, but
    // the mark is listed as a deviation.
    const SimGzipResult fastest = inflate(GzipMember(content(), {.level = 1, .mtime = 99}));
    ASSERT_EQ(fastest.verdict, SimGzipResult::Verdict::Good);
    EXPECT_FALSE(fastest.bestCompression);
    // Must stop the test when the list is empty, since front() is called on it next.
    ASSERT_FALSE(fastest.formDeviations.empty());
    EXPECT_NE(fastest.formDeviations.front().find("XFL is 0x04"), std::string::npos)
        << fastest.formDeviations.front();
}

TEST(SimGzip, AnEmptySectionIsAGoodMember)
{
    const SimGzipResult result = inflate(GzipMember({}));
    ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
    EXPECT_TRUE(result.data.empty());
}

// Describes one way to damage a good member: spoil edits the bytes in place, and failure is a
// fragment the reported reason must contain.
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
    // Each case spoils a freshly built member, so no damage carries over to another.
    std::vector<std::uint8_t> member = GzipMember(content());
    GetParam().spoil(member);
    const SimGzipResult result = inflate(member);
    EXPECT_EQ(result.verdict, SimGzipResult::Verdict::Bad);
    EXPECT_NE(result.failure.find(GetParam().failure), std::string::npos) << result.failure;
}

// Bytes 0 and 1 are the magic, 2 the method and 3 the flags. The last 8 bytes are the trailer, CRC
// first and then length, 4 bytes each: size - 8 hits the CRC and size - 4 the length. Cutting 5
// bytes leaves 3 of the trailer, while cutting to 12 leaves less than the 18 that a bare header
// and trailer take.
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
                    // The expected reason is corrupt data, not a CRC mismatch, so inflating itself
                    // has to stumble over these bytes.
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
        std::vector<std::uint8_t> data;
        GzipForm form;
        const char* remark;
    };
    // The flags add up: 0x08 for the name plus 0x10 for a comment gives 0x18, and plus 0x02 for a
    // header CRC gives 0x0A. Zlib marks only its fastest and best levels in XFL, and the header
    // has no field for the window, so levels 5 and 8 and the 16 KiB window (14 bits) can show only
    // in the compressed data.
    const Case cases[] = {
        {content(), {.level = 1}, "XFL is 0x04"},
        {content(), {.name = "image.bin"}, "file name is \"image.bin\""},
        {content(), {.name = nullptr}, "carries no file name"},
        {content(), {.comment = "note"}, "flags are 0x18"},
        {content(), {.headerCrc = true}, "flags are 0x0A"},
        // Settings that leave the header as documented show in the data.
        {wordText(), {.level = 8}, "not what level 6 with a 32 KiB window gives"},
        {wordText(), {.level = 5}, "not what level 6 with a 32 KiB window gives"},
        {repeatBeyond16KiB(), {.windowBits = 14}, "not what level 6 with a 32 KiB window gives"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remark);
        const SimGzipResult result = inflate(GzipMember(c.data, c.form));
        ASSERT_EQ(result.verdict, SimGzipResult::Verdict::Good) << result.failure;
        EXPECT_TRUE(result.data == c.data);
        const auto& remarks = result.formDeviations;
        // One form may bring several remarks, so the expected one only has to be among them.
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
    // The gzip format allows members in a row, but the second one's bytes 1, 2, 3 must not be
    // appended to the output.
    EXPECT_EQ(result.data, content());
    ASSERT_EQ(result.formDeviations.size(), 1u);
    EXPECT_NE(result.formDeviations[0].find("follow the gzip member"), std::string::npos);
}

TEST(SimGzip, OutputBeyondTheLimitIsTooLarge)
{
    // The limit is inclusive: 30000 bytes pass a limit of 30000, while 29999 gives TooLarge, a
    // verdict of its own beside Bad.
    EXPECT_EQ(inflate(GzipMember(content()), content().size()).verdict, SimGzipResult::Verdict::Good);
    EXPECT_EQ(inflate(GzipMember(content()), content().size() - 1).verdict, SimGzipResult::Verdict::TooLarge);
}

} // namespace
