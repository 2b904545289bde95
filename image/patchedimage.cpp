#include "image/patchedimage.h"

#include "platform/fileerror.h"
#include "platform/plainfile.h"

#include <QCryptographicHash>

#include <zlib.h>

#include <algorithm>

namespace {

constexpr int RawDeflateWindowBits = -15;
constexpr int MemoryLevel = 8;
// The header's extra flags of the best compression: a board's pieces are
// then compressed at zlib's strongest level, as the flags promise.
constexpr std::uint8_t ExtraFlagsBest = 2;
constexpr int StrongestZlibLevel = 9;
constexpr int DefaultLevel = 6;
// The largest image a board takes (a length message of 24 bits).
constexpr std::int64_t ImageLimit = 16 * 1024 * 1024;

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

std::uint32_t le32(const QByteArray& bytes, qsizetype at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

void appendLe32(QByteArray* out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out->append(char((value >> shift) & 0xFF));
}

// One independent raw deflate stream of data: ended by a full flush (an
// empty stored block on a byte boundary) so that another can follow, or
// finished as the member's last.
QByteArray deflatePiece(const char* data, std::size_t size, int level, bool last)
{
    z_stream stream = {};
    deflateInit2(&stream, level, Z_DEFLATED, RawDeflateWindowBits, MemoryLevel, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(size)) + 16), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

std::uint32_t crcOf(const char* data, std::size_t size)
{
    return std::uint32_t(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data), size));
}

// The header's length: the fixed ten bytes and the name with its zero (the
// preparation writes no other field).
qsizetype headerLength(const QByteArray& member)
{
    if (member.size() < 18 || std::uint8_t(member[0]) != 0x1F || std::uint8_t(member[1]) != 0x8B ||
        member[2] != 8 || member[3] != 0x08)
        return -1;
    const qsizetype end = member.indexOf('\0', 10);
    return end < 0 ? -1 : end + 1;
}

bool inflateRaw(const QByteArray& member, qsizetype from, std::uint32_t length, QByteArray* content)
{
    content->resize(length);
    z_stream stream = {};
    if (inflateInit2(&stream, RawDeflateWindowBits) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.constData() + from));
    stream.avail_in = uInt(member.size() - from - 8);
    stream.next_out = reinterpret_cast<Bytef*>(content->data());
    stream.avail_out = uInt(length);
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.total_out == length;
    inflateEnd(&stream);
    return whole;
}

} // namespace

std::optional<PatchedImageMaker> PatchedImageMaker::fromPackedImage(const QString& packedPath,
                                                                    std::vector<Range> ranges, QString* error)
{
    PlainFile file;
    QByteArray member;
    if (!file.open(packedPath, PlainFile::Mode::Read) || file.size() > ImageLimit) {
        fail(error, file.errorText().isEmpty() ? FileError::text(FileError::Cause::Generic, packedPath)
                                               : file.errorText());
        return std::nullopt;
    }
    member.resize(file.size());
    if (!file.readExactly(member.data(), member.size())) {
        fail(error, file.errorText());
        return std::nullopt;
    }
    const qsizetype header = headerLength(member);
    const std::uint32_t length = member.size() >= 8 ? le32(member, member.size() - 4) : 0;
    PatchedImageMaker maker;
    if (header < 0 || !inflateRaw(member, header, length, &maker.m_content) ||
        crcOf(maker.m_content.constData(), std::size_t(length)) != le32(member, member.size() - 8)) {
        fail(error, QStringLiteral("The compressed image %1 is not the image this program prepares.")
                        .arg(packedPath));
        return std::nullopt;
    }
    maker.m_header = member.left(header);
    maker.m_level = std::uint8_t(member[8]) == ExtraFlagsBest ? StrongestZlibLevel : DefaultLevel;

    // The pieces: what every board shares, and each board's own, in order.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.offset < b.offset; });
    std::uint32_t at = 0;
    for (const Range& range : ranges) {
        if (range.offset < at || std::uint64_t(range.offset) + range.length > length) {
            fail(error,
                 QStringLiteral("A board's own bytes at offset %1 do not lie inside the image's %2 bytes.")
                     .arg(range.offset)
                     .arg(length));
            return std::nullopt;
        }
        if (range.offset > at)
            maker.m_pieces.push_back({at, range.offset - at, false, {}, 0});
        maker.m_pieces.push_back({range.offset, range.length, true, {}, 0});
        at = range.offset + range.length;
    }
    if (at < length || maker.m_pieces.empty())
        maker.m_pieces.push_back({at, length - at, false, {}, 0});
    for (std::size_t i = 0; i < maker.m_pieces.size(); ++i) {
        Piece& piece = maker.m_pieces[i];
        if (piece.patched)
            continue;
        const char* data = maker.m_content.constData() + piece.offset;
        piece.deflated = deflatePiece(data, piece.length, maker.m_level, i + 1 == maker.m_pieces.size());
        piece.crc = crcOf(data, piece.length);
    }
    return maker;
}

QByteArray PatchedImageMaker::patchedRange(const Piece& piece, const std::vector<Patch>& patches) const
{
    QByteArray bytes = m_content.mid(piece.offset, piece.length);
    for (const Patch& patch : patches) {
        if (patch.offset == piece.offset)
            bytes.replace(0, std::min<qsizetype>(patch.bytes.size(), bytes.size()),
                          patch.bytes.left(bytes.size()));
    }
    return bytes;
}

QByteArray PatchedImageMaker::member(const std::vector<Patch>& patches) const
{
    QByteArray out = m_header;
    uLong crc = crc32_z(0, nullptr, 0);
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces[i];
        if (!piece.patched) {
            out += piece.deflated;
            crc = crc32_combine(crc, piece.crc, z_off_t(piece.length));
            continue;
        }
        const QByteArray bytes = patchedRange(piece, patches);
        out += deflatePiece(bytes.constData(), std::size_t(bytes.size()), m_level, i + 1 == m_pieces.size());
        crc = crc32_combine(crc, crcOf(bytes.constData(), std::size_t(bytes.size())), z_off_t(bytes.size()));
    }
    appendLe32(&out, std::uint32_t(crc));
    appendLe32(&out, std::uint32_t(m_content.size()));
    return out;
}

QString PatchedImageMaker::contentDigest(const std::vector<Patch>& patches) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const Piece& piece : m_pieces) {
        if (piece.patched)
            hash.addData(patchedRange(piece, patches));
        else
            hash.addData(QByteArrayView(m_content.constData() + piece.offset, piece.length));
    }
    return QString::fromLatin1(hash.result().toHex());
}
