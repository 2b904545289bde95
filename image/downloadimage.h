#pragma once

#include "base/filedigest.h"
#include "engine/protocol/imageheader.h"
#include "image/gzipmember.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class ConfigModel;

// A whole flash image starts with one of the magic words and is longer than
// this; any other file is the content of one section.
inline constexpr std::int64_t WholeImageMinimumExclusive = 65536;

struct WholeImageTest
{
    bool ok = false; // the file could be read; error names it otherwise
    bool wholeImage = false;
    QString error;
};

// Whether the file is a whole flash image: bytes 0-3 read as a little-endian
// word are 0x55AA55AA, or bytes 4-7 are 0xAA550130 or 0xAA552161 (bytes the
// file does not have count as 0), and the file is longer than 65536 bytes.
// Only a regular file (after following links) is read: a device, a pipe or
// a directory is an error that names it.
WholeImageTest IsWholeFlashImage(const QString& path);

enum class DownloadFileVerdict {
    Accepted,
    TooLong,           // a section's content longer than the section
    EndsBeforeSection, // a whole image that holds no byte of the section
    FileError,         // also a file that is empty, or whose bytes do not match its size
};

struct DownloadFileCheck
{
    DownloadFileVerdict verdict = DownloadFileVerdict::FileError;
    QString message; // the text to show the operator unless Accepted
    bool wholeImage = false;
    // The length the check measured: preparation takes exactly this many
    // bytes, so a file that grows meanwhile (a build still writing it) is
    // never sent longer than the section.
    std::int64_t length = -1;
};

// The one check that every front end makes before it asks for the port: it must be a regular file (after
// following links; a device, a named pipe or a directory is refused with a FileError that
// names it, without opening it, and nothing blocks); it must hold bytes, and exactly as many as its size says
// (a file of the system such as one under /proc reports 0 or a page and reads otherwise); a file that is not
// a whole image may be as long as the section, no longer; a whole image must reach into the section. A
// download therefore always writes at least one byte.
DownloadFileCheck CheckDownloadFile(const QString& path, std::uint32_t sectionStart,
                                    std::uint32_t sectionSize);

// The same, with the whole-image test already made (IsWholeFlashImage).
DownloadFileCheck CheckDownloadFile(const QString& path, bool wholeImage, std::uint32_t sectionStart,
                                    std::uint32_t sectionSize);

struct DownloadImageRequest
{
    QString filePath;        // the operator's file
    bool wholeImage = false; // IsWholeFlashImage of that file
    QString tempDir;         // the working directory, ending in '/'
    std::uint32_t sectionStart = 0;
    std::uint32_t sectionSize = 0;
    // DownloadFileCheck::length: exactly this many bytes of the file are
    // taken; a file that has become shorter is an error. -1: the length
    // the file has when preparation opens it.
    std::int64_t checkedLength = -1;
    ImageCompression compression = ImageCompression::Default;
};

// The bytes of the operator's file that an image is made of, hashed in the
// same pass that reads them for the image, so that the job record describes
// exactly what was sent.
struct TakenBytes
{
    FileDigest digest;           // how many and their SHA-256
    bool wholeImage = false;     // cut out of a whole flash image
    std::int64_t offset = 0;     // where they start in the file
    std::int64_t fileLength = 0; // the file's length as checked
};

// "0x00010000-0x0012FFFF": the range of the file that bytes covers, both
// ends inclusive; empty for no bytes.
QString TakenRangeText(const TakenBytes& bytes);

// Where a section lies in a whole flash image of fileLength bytes: from the
// section's start, the section's size or the rest of the file, whichever is
// shorter (the digest's hash is left empty).
TakenBytes SectionOfWholeImage(std::int64_t fileLength, std::uint32_t sectionStart,
                               std::uint32_t sectionSize);

struct PreparedImage
{
    // The compressed image, under its fixed name in the working directory.
    QString packedImagePath;
    // The file's first 8 bytes laid over the previous header: a shorter file
    // replaces only the bytes it has.
    ImageHeader header{};
    // Empty when the image is complete; else the file error (naming the
    // file) at which preparation stopped.
    QString error;
    // What the image holds of the file.
    TakenBytes taken;

    bool ok() const { return error.isEmpty(); }
};

// Turns the operator's file into the image the target receives: the
// section's bytes (cut out of a whole image, or the whole file) compressed
// as one gzip member under the fixed name, with the request's compression.
// The section is streamed, so memory use does not grow with its size,
// except that the best compression holds the section in memory. The caller
// hands packedImagePath and header to the worker.
PreparedImage PrepareDownloadImage(const DownloadImageRequest& request, const ImageHeader& previousHeader);

// Compresses the file at path into path + ".gz" as one gzip member
// (WriteGzipMember: the header names the file and carries its modification
// time), gives the output the input's access and modification times, and
// deletes the input once the output is complete. On failure the partial
// output is removed, the input kept, and *error (when given) names the file
// that failed.
bool CompressFile(const QString& path, QString* error = nullptr,
                  ImageCompression compression = ImageCompression::Default);

// The compression that [Config] "Compression" asks for: absent, empty or
// "default" is the level-6 member, "best" the best one (case aside). Any
// other value is refused: nothing, and *error says so for the operator.
std::optional<ImageCompression> ConfiguredCompression(const ConfigModel& config, QString* error);
