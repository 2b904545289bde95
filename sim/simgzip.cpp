/*
 * Unpacks a gzip member with zlib and checks how it was made. InflateGzipMember has parseHeader
 * find the start of the deflate data, inflates them slice by slice, and then checks the trailer's
 * CRC and length against the output. Unless the header announces the best compression, it then
 * rebuilds the deflate data from the output, with flushPoints finding where the pieces ended and
 * deflateAsDocumented compressing them again. Faults that prevent decompression, or a trailer that
 * disagrees, give a Bad verdict with a failure text; mere differences of form are collected in
 * formDeviations and leave the verdict Good.
 */
#include "sim/simgzip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <zlib.h>

namespace {

// Bits of the header's flag byte. The fields they announce follow the fixed ten bytes in the order
// extra, name, comment, header CRC, which is not the order of the bits; parseHeader must walk them
// in that order.
constexpr std::uint8_t FlagText = 0x01;
constexpr std::uint8_t FlagHeaderCrc = 0x02;
constexpr std::uint8_t FlagExtra = 0x04;
constexpr std::uint8_t FlagName = 0x08;
constexpr std::uint8_t FlagComment = 0x10;
constexpr std::uint8_t FlagReserved = 0xE0;
constexpr std::size_t FixedHeaderSize = 10;
constexpr std::size_t TrailerSize = 8;
constexpr int Slices = 8;

std::string hexByte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

// Lowest byte first: 78 56 34 12 reads as 0x12345678. The top byte is cast before the shift
// because as a promoted int it could reach the sign bit. The caller makes sure that four bytes are
// there.
std::uint32_t readLE32(const std::uint8_t* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Starts from a fresh result, so output and form deviations gathered before the failure are
// dropped.
SimGzipResult bad(std::string why)
{
    SimGzipResult result;
    result.verdict = SimGzipResult::Verdict::Bad;
    result.failure = std::move(why);
    return result;
}

// Walks the header; returns the offset of the deflate data, or 0 when the
// header is not one the board can read.
std::size_t parseHeader(std::span<const std::uint8_t> member, SimGzipResult& result)
{
    // From here on the first 18 bytes exist, so the fixed fields below are read without further
    // checks. An offset of 0 can stand for failure because deflate data start at 10 at the
    // earliest.
    if (member.size() < FixedHeaderSize + TrailerSize) {
        result.failure = "the member has " + std::to_string(member.size()) +
                         " bytes, fewer than a gzip header and trailer";
        return 0;
    }
    if (member[0] != 0x1F || member[1] != 0x8B) {
        result.failure =
            "the magic bytes are " + hexByte(member[0]) + " " + hexByte(member[1]) + ", not 0x1F 0x8B";
        return 0;
    }
    if (member[2] != 8) {
        result.failure = "the compression method is " + std::to_string(member[2]) + ", not 8 (deflate)";
        return 0;
    }
    const std::uint8_t flags = member[3];
    // A reserved bit may announce a field of unknown length, so the start of the deflate data
    // could not be found.
    if (flags & FlagReserved) {
        result.failure = "the header flags " + hexByte(flags) + " set reserved bits";
        return 0;
    }
    if (flags != FlagName)
        result.formDeviations.push_back("the header flags are " + hexByte(flags) +
                                        ", not 0x08 (file name only)");
    // 0: the default, deflate at level 6; 2: the "best" compression, a
    // stronger encoder whose data the board only inflates.
    result.bestCompression = member[8] == 2;
    if (member[8] != 0 && member[8] != 2)
        result.formDeviations.push_back("XFL is " + hexByte(member[8]) +
                                        ", not 0 (deflate level 6) or 2 (best compression)");
    if (member[9] != 0x0B)
        result.formDeviations.push_back("the OS byte is " + hexByte(member[9]) + ", not 0x0B");

    std::size_t at = FixedHeaderSize;
    auto truncated = [&] {
        result.failure = "the header runs past the end of the member";
        return std::size_t{0};
    };
    if (flags & FlagExtra) {
        if (at + 2 > member.size())
            return truncated();
        // Skips the two length bytes and as many bytes as they give: at 10 with length 5 moves to
        // 17. This may pass the end of the member; the checks of the later fields, or the last one
        // below, catch that before anything is read there.
        at += 2 + (member[at] | member[at + 1] << 8);
    }
    if (flags & FlagName) {
        const std::size_t start = at;
        while (at < member.size() && member[at] != 0)
            ++at;
        if (at >= member.size())
            return truncated();
        const std::string name(reinterpret_cast<const char*>(member.data() + start), at - start);
        if (name != SimGzipFileName)
            result.formDeviations.push_back("the file name is \"" + name + "\", not \"" + SimGzipFileName +
                                            "\"");
        // Steps over the zero that ends the name.
        ++at;
    } else {
        result.formDeviations.push_back(std::string("the header carries no file name (\"") + SimGzipFileName +
                                        "\")");
    }
    if (flags & FlagComment) {
        while (at < member.size() && member[at] != 0)
            ++at;
        if (at >= member.size())
            return truncated();
        ++at;
    }
    if (flags & FlagHeaderCrc) {
        if (at + 2 > member.size())
            return truncated();
        // The header CRC is the low half of the CRC-32 over all header bytes before it, so it can
        // be checked only once at has passed the other optional fields.
        const std::uint16_t expected = crc32(0, member.data(), static_cast<uInt>(at)) & 0xFFFF;
        if ((member[at] | member[at + 1] << 8) != expected) {
            result.failure = "the header CRC does not match the header";
            return 0;
        }
        at += 2;
    }
    (void)FlagText; // the text flag means nothing to the board
    // Also catches an extra field that ran past the end when no later field followed it.
    if (at >= member.size()) {
        result.failure = "the member ends after its header";
        return 0;
    }
    return at;
}

// One piece of the documented compression: deflate at level 6 with a
// 32 KiB window (memory level 8, the default strategy), as raw deflate data
// of a stream of its own, finished, or ended by a full flush when another
// piece follows.
std::vector<std::uint8_t> deflatePiece(const std::uint8_t* data, std::size_t size, bool last)
{
    z_stream stream{};
    // Negative window bits select raw deflate, with no header or trailer around it, so that the
    // pieces can be joined end to end.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // One deflate call must take the whole piece. deflateBound covers a finishing call; the spare
    // bytes leave room for the empty block that a full flush adds.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(size)) + 64);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    // A finishing call has to report the stream's end and a flushing one plain success. Any other
    // status yields an empty piece, which then shows up as a difference in the comparison.
    out.resize(status == (last ? Z_STREAM_END : Z_OK) ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}

// Where the host ended a piece of its deflate data: the positions in the
// decompressed data of the empty blocks that a full flush writes (a stream
// in one piece has none).
std::vector<std::size_t> flushPoints(const std::uint8_t* deflated, std::size_t size)
{
    std::vector<std::size_t> points;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return points;
    std::vector<std::uint8_t> buffer(64 * 1024);
    stream.next_in = const_cast<Bytef*>(deflated);
    stream.avail_in = static_cast<uInt>(size);
    std::size_t produced = 0;
    std::size_t atLastBlockEnd = 0;
    bool blockEnded = false;
    for (;;) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        // Z_BLOCK makes inflate return at block ends, marked by bit 128 of data_type, as well as
        // when the buffer is full. The loop ends by status: at the stream's end, on an error, or
        // when no more progress is possible.
        const int status = inflate(&stream, Z_BLOCK);
        produced += buffer.size() - stream.avail_out;
        if (status != Z_OK)
            break;
        if ((stream.data_type & 128) && stream.avail_out != 0) {
            // An empty block: nothing came since the block before ended.
            if (blockEnded && produced == atLastBlockEnd && (points.empty() || points.back() != produced))
                points.push_back(produced);
            blockEnded = true;
            atLastBlockEnd = produced;
        }
    }
    inflateEnd(&stream);
    return points;
}

// The documented compression of data: deflate at level 6 in one piece, or,
// where the host ended pieces (a board's own image, whose identity the host
// compresses apart from what every board shares), each piece on its own.
std::vector<std::uint8_t> deflateAsDocumented(const std::vector<std::uint8_t>& data,
                                              const std::vector<std::size_t>& pieceEnds)
{
    // With 300 bytes and a piece end at 100, bytes 0 to 99 are compressed with a full flush and
    // 100 to 299 are finished. Separate streams match this because a full flush ends on a byte
    // boundary and forgets the earlier data, so no match reaches back across it.
    std::vector<std::uint8_t> out;
    std::size_t at = 0;
    for (std::size_t end : pieceEnds) {
        // Ends that would give an empty piece or lie past the data are passed over. An end equal
        // to the data's size is taken, and the last piece is then an empty finished stream.
        if (end <= at || end > data.size())
            continue;
        const std::vector<std::uint8_t> piece = deflatePiece(data.data() + at, end - at, false);
        out.insert(out.end(), piece.begin(), piece.end());
        at = end;
    }
    const std::vector<std::uint8_t> last = deflatePiece(data.data() + at, data.size() - at, true);
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

} // namespace

SimGzipResult InflateGzipMember(std::span<const std::uint8_t> member, std::size_t outputLimit,
                                const std::function<void(int slice)>& afterSlice)
{
    SimGzipResult result;
    const std::size_t dataStart = parseHeader(member, result);
    if (dataStart == 0) {
        result.verdict = SimGzipResult::Verdict::Bad;
        return result;
    }

    z_stream stream{};
    // Raw mode again: zlib sees neither header nor trailer, so the CRC and the length have to be
    // checked by hand below.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return bad("the decompressor cannot start");
    // afterSlice may throw; the decompressor's memory goes in any case.
    struct EndInflate
    {
        z_stream& stream;
        ~EndInflate() { inflateEnd(&stream); }
    } endInflate{stream};

    const Bytef* const base = member.data() + dataStart;
    const std::size_t compressed = member.size() - dataStart;
    std::vector<std::uint8_t> buffer(64 * 1024);
    int status = Z_OK;
    bool tooLarge = false;
    for (int slice = 0; slice < Slices; ++slice) {
        const std::size_t consumed = static_cast<std::size_t>(stream.next_in ? stream.next_in - base : 0);
        // Multiplying before dividing spreads the remainder: 20 bytes give slice ends at 2, 5, 7,
        // 10, 12, 15, 17 and 20. The last end is the full size, so no byte is left over.
        const std::size_t sliceEnd = compressed * (slice + 1) / Slices;
        stream.next_in = const_cast<Bytef*>(base + consumed);
        // Once the stream has ended, the remaining slices get no input. next_in then stays just
        // behind the deflate data, which is how the trailer is found, while afterSlice still runs
        // for those slices.
        stream.avail_in = status == Z_STREAM_END ? 0 : static_cast<uInt>(sliceEnd - consumed);
        // A full buffer can mean that more output is pending although the input is used up, so the
        // loop goes on. avail_out starts at 0, so the first slice enters the loop even when it is
        // empty, as with fewer than eight bytes.
        while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0)) {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = inflate(&stream, Z_NO_FLUSH);
            // Here Z_BUF_ERROR says that no progress was possible without more input, not that the
            // data are damaged.
            if (status == Z_BUF_ERROR && stream.avail_in == 0)
                status = Z_OK; // wants the next slice
            const std::size_t produced = buffer.size() - stream.avail_out;
            // Tested before the bytes are appended, so data stays within the limit. With a limit
            // of 100000, a first full buffer of 65536 bytes is kept and a second one stops the job
            // as too large.
            if (result.data.size() + produced > outputLimit) {
                tooLarge = true;
                break;
            }
            result.data.insert(result.data.end(), buffer.data(), buffer.data() + produced);
        }
        if (tooLarge || (status != Z_OK && status != Z_STREAM_END))
            break;
        if (afterSlice)
            afterSlice(slice);
    }
    const std::size_t consumed = static_cast<std::size_t>(stream.next_in - base);
    const char* const message = stream.msg;

    if (tooLarge) {
        result.verdict = SimGzipResult::Verdict::TooLarge;
        result.data.clear();
        return result;
    }
    if (status != Z_STREAM_END) {
        // Z_OK after the last slice means that the input ran out before the final block was
        // complete.
        if (status == Z_OK)
            return bad("the member ends inside the compressed data");
        return bad(std::string("the compressed data are corrupt (") + (message ? message : "zlib error") +
                   ")");
    }

    // consumed is at most the bytes after the header, so trailerAt stays within the member and the
    // subtraction below cannot wrap.
    const std::size_t trailerAt = dataStart + consumed;
    if (member.size() - trailerAt < TrailerSize)
        return bad("the member ends inside its trailer");
    const std::uint32_t crc = readLE32(member.data() + trailerAt);
    const std::uint32_t length = readLE32(member.data() + trailerAt + 4);
    const std::uint32_t actualCrc = crc32(0, result.data.data(), static_cast<uInt>(result.data.size()));
    if (crc != actualCrc)
        return bad("the trailer's CRC does not match the decompressed data");
    // gzip stores the length modulo 2^32, hence the cast to 32 bits.
    if (length != static_cast<std::uint32_t>(result.data.size()))
        return bad("the trailer's length " + std::to_string(length) + " does not match the " +
                   std::to_string(result.data.size()) + " decompressed bytes");
    if (const std::size_t rest = member.size() - trailerAt - TrailerSize; rest > 0)
        result.formDeviations.push_back(std::to_string(rest) + " bytes follow the gzip member");
    const std::uint8_t* const deflated = member.data() + dataStart;
    const std::vector<std::uint8_t> expected =
        result.bestCompression ? std::vector<std::uint8_t>()
                               : deflateAsDocumented(result.data, flushPoints(deflated, consumed));
    // For the best compression expected is empty: the size test is skipped and comparing an empty
    // range succeeds, so nothing is reported. Otherwise equal sizes are established first, which
    // keeps std::equal inside the deflate data.
    if ((!result.bestCompression && expected.size() != consumed) ||
        !std::equal(expected.begin(), expected.end(), deflated)) {
        // The search stops at the shorter length. If 480 expected bytes all match the start of 500
        // received ones, the reported position is 480.
        const std::size_t at = static_cast<std::size_t>(
            std::mismatch(deflated, deflated + std::min(consumed, expected.size()), expected.begin()).first -
            deflated);
        result.formDeviations.push_back("the deflate data (" + std::to_string(consumed) +
                                        " bytes) are not what level 6 with a 32 KiB window "
                                        "gives (" +
                                        std::to_string(expected.size()) +
                                        " bytes; first difference at byte " + std::to_string(at) + ")");
    }
    // Filled in on success only; with the other verdicts mtime stays 0.
    result.mtime = readLE32(member.data() + 4);
    result.verdict = SimGzipResult::Verdict::Good;
    return result;
}
