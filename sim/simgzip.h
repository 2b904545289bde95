#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// What the board makes of the compressed image it received: one gzip member
// in the form the host is to write (magic 1F 8B, deflate, only the file name
// "_downloadres.tmp" in the header, XFL 0, OS 0x0B), whose deflate data are
// exactly what zlib gives at level 6 with a 32 KiB window: in one piece, or
// for an image with a board's own bytes in pieces, each compressed on its
// own and ended by a full flush, the last one finished. The board
// decompresses the member, compresses the result again with those settings
// and compares, so a host that compresses otherwise shows even when the
// header looks right. A member with XFL 2 is the host's "best" compression:
// the same form, its data only inflated.
struct SimGzipResult
{
    enum class Verdict {
        Good,     // decompressed; the trailer's CRC and length match
        Bad,      // not a gzip member the board can decompress
        TooLarge, // decompresses to more than the memory left for it
    };

    Verdict verdict = Verdict::Bad;
    std::vector<std::uint8_t> data;
    std::uint32_t mtime = 0; // the header's modification time
    // XFL 2: the best compression, whose deflate data are only inflated,
    // not compared with level 6's.
    bool bestCompression = false;
    // Why the member is bad (Bad only).
    std::string failure;
    // Where a member that decompresses differs from the documented form.
    std::vector<std::string> formDeviations;
};

inline constexpr char SimGzipFileName[] = "_downloadres.tmp";

// Decompresses one gzip member, producing at most outputLimit bytes. The
// input is fed in eight slices; afterSlice is called after each slice that
// was decompressed without error (index 0 to 7), so the caller can report
// progress as a real board would.
SimGzipResult InflateGzipMember(std::span<const std::uint8_t> member, std::size_t outputLimit,
                                const std::function<void(int slice)>& afterSlice);
