#pragma once

#include <QString>

#include <cstdint>

// The proof that the flash holds the image: after a download the section's
// written bytes are read back from the board and compared with what was
// sent. The compressed image that went over the line is the reference (it
// is inflated again here), so the comparison covers the whole road from
// the operator's file to the flash.

// How many bytes the compressed image at packedPath inflates to: its gzip
// trailer's length. -1 (with *error naming the file) when it cannot be read.
std::int64_t PackedImageLength(const QString& packedPath, QString* error);

struct ReadBackComparison
{
    bool compared = false; // both files could be read; error says why not
    QString error;
    std::int64_t differing = 0;     // bytes that differ, missing ones included
    std::uint32_t firstAddress = 0; // flash address of the first difference

    bool matches() const { return compared && differing == 0; }
};

// Compares the read-back file with the inflated image, byte for byte;
// addresses count from sectionStart.
ReadBackComparison CompareReadBack(const QString& packedPath, const QString& readBackPath,
                                   std::uint32_t sectionStart);

// "The flash differs from the image in 3 bytes, the first at 0x0001A2B4."
QString ReadBackMismatchText(const ReadBackComparison& comparison);
// The same, short enough for the window's status line:
// "Verify failed: 3 bytes differ, the first at 0x0001A2B4"
QString ReadBackMismatchStatus(const ReadBackComparison& comparison);
