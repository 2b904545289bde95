#pragma once

#include "image/gzipmember.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One board's image at the line's speed: the section that every board
// shares, with a few bytes of each board's own (its serial number, its MAC
// address) laid over it, as one valid gzip member of the form the board
// checks (image/gzipmember.h). The bytes that every board shares are
// compressed once; per board only the pieces its identity changes are
// compressed, and the pieces are joined: each is an independent deflate
// stream ended on a byte boundary with an empty non-final block (a full
// flush), the last one ends the member, and the CRC-32 of the whole is
// combined from the pieces' (zlib's crc32_combine).
class PatchedImageMaker
{
public:
    // Where a board's own bytes go: an offset into the section's content
    // and a length.
    struct Range
    {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Patch
    {
        std::uint32_t offset = 0;
        QByteArray bytes;
    };

    // From the image prepared for the job (a gzip member as the preparation
    // writes it): its header (the name, the time, the extra flags) is kept
    // for every board, its content is the section. The ranges may not
    // overlap and must lie inside the content. Nothing, with *error naming
    // the file, when the image cannot be read.
    static std::optional<PatchedImageMaker> fromPackedImage(const QString& packedPath,
                                                            std::vector<Range> ranges, QString* error);

    // The content's length: what the board writes.
    std::int64_t contentLength() const { return std::int64_t(m_content.size()); }

    // One board's member: the content with the patches laid over it (each
    // exactly one of the ranges, in any order).
    QByteArray member(const std::vector<Patch>& patches) const;
    // The SHA-256 of one board's content, in hexadecimal: what its flash
    // holds of the section.
    QString contentDigest(const std::vector<Patch>& patches) const;

private:
    struct Piece
    {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        bool patched = false;
        QByteArray deflated; // a shared piece's, compressed once
        std::uint32_t crc = 0;
    };

    QByteArray patchedRange(const Piece& piece, const std::vector<Patch>& patches) const;

    QByteArray m_header;
    QByteArray m_content;
    int m_level = 6;
    std::vector<Piece> m_pieces;
};
