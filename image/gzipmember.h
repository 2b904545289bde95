#pragma once

// The one form of the compressed download image, and the one place that
// writes it: a single gzip member whose header carries only the file name
// (FLG 0x08), the modification time of the section's file, the extra-flags
// byte of the compression and the OS byte 0x0B, then raw deflate data, then
// the CRC-32 and the length of the content. Two encoders fill that form:
//
// - Default: zlib at level 6 with a 32 KiB window, streamed a chunk at a
//   time, so memory use does not grow with the section. The member is byte
//   for byte the one zlib's own gzip writer gives at that level (XFL 0).
// - Best: libdeflate at its strongest level. The line runs at its limit, so
//   every byte saved is time saved on each board; compressing takes several
//   times longer, and the board inflates the data as fast as level 6's. The
//   header says XFL 2, "maximum compression".

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

class PlainFile;

enum class ImageCompression {
    Default, // deflate level 6, streamed
    Best,    // libdeflate's strongest level, on the whole section in memory
};

// "default" or "best", case aside; an empty text is Default. Nothing for any
// other text.
std::optional<ImageCompression> ParseImageCompression(QStringView text);

// The words ParseImageCompression takes, for the operator: "best or default".
QString ImageCompressionChoices();

// The largest content the best compression takes: it holds the whole
// section in memory, and no board has more memory than 512 Mbit (64 MiB) to
// inflate a section into, so a larger one could never be sent anyway.
inline constexpr std::int64_t BestCompressionInputLimit = 64 * 1024 * 1024;

// The member's header: ID1 ID2 CM, FLG 0x08, MTIME (little-endian), XFL of
// the compression, OS 0x0B, the name and its terminating zero.
QByteArray GzipMemberHeader(const QByteArray& name, std::uint32_t mtime, ImageCompression compression);

// Compresses the rest of input into output as one gzip member under name,
// with mtime in its header. On failure returns false and *error (when
// given) names the file that failed.
bool WriteGzipMember(PlainFile& input, PlainFile& output, const QByteArray& name, std::uint32_t mtime,
                     ImageCompression compression, QString* error);
