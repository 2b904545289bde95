#include "console/downloadimage.h"

#include "config/configmodel.h"
#include "config/workingfiles.h"
#include "platform/fileerror.h"
#include "platform/plainfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Bytes moved per read and per write while cutting and copying.
constexpr std::int64_t ChunkSize = 64 * 1024;

using Buffer = std::unique_ptr<unsigned char[]>;

Buffer makeBuffer()
{
    return std::make_unique_for_overwrite<unsigned char[]>(ChunkSize);
}

bool failWith(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

std::uint32_t loadLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Reads up to 8 bytes from the start of the file; *got tells how many.
bool readHead(PlainFile& file, std::uint8_t (&head)[8], std::int64_t* got)
{
    *got = 0;
    while (*got < 8) {
        std::int64_t n = 0;
        if (!file.read(head + *got, 8 - *got, &n))
            return false;
        if (n == 0)
            break;
        *got += n;
    }
    return true;
}

bool hasWholeImageMagic(const std::uint8_t (&head)[8])
{
    const std::uint32_t w0 = loadLe32(head);
    const std::uint32_t w1 = loadLe32(head + 4);
    return w0 == 0x55AA55AA || w1 == 0xAA550130 || w1 == 0xAA552161;
}

QString endsBeforeSectionText(const QString& path, std::uint32_t sectionStart)
{
    return QStringLiteral("%1 is a whole flash image that ends before the selected section, which starts "
                          "at 0x%2.")
        .arg(QDir::toNativeSeparators(path),
             QStringLiteral("%1").arg(sectionStart, 8, 16, QLatin1Char('0')).toUpper());
}

// Moves exactly count bytes from the input's current position to the
// output; an input that ends first is an error.
bool transfer(PlainFile& input, PlainFile& output, std::int64_t count, QString* error)
{
    const Buffer buffer = makeBuffer();
    while (count > 0) {
        std::int64_t got = 0;
        if (!input.read(buffer.get(), std::min(count, ChunkSize), &got))
            return failWith(error, input.errorText());
        if (got == 0)
            return failWith(error, FileError::text(FileError::Cause::EndOfFile, input.path()));
        if (!output.write(buffer.get(), got))
            return failWith(error, output.errorText());
        count -= got;
    }
    return true;
}

// Writes the section's bytes to the uncompressed file: cut out of a whole
// image at the section's start, or the operator's file copied whole with its
// times (a copy keeps them, and the gzip header carries the modification
// time).
bool writeSectionFile(PlainFile& input, std::int64_t length, const DownloadImageRequest& request,
                      const QString& packed, QString* error)
{
    PlainFile output;
    bool written = false;
    if (request.wholeImage) {
        // The end of the section as a 64-bit sum, so a section near the top
        // of the address space cannot wrap around to a small end.
        const std::int64_t start = request.sectionStart;
        const std::int64_t end = start + std::int64_t(request.sectionSize);
        const std::int64_t count = length >= end ? std::int64_t(request.sectionSize) : length - start;
        if (!input.seek(start))
            return failWith(error, input.errorText());
        if (!output.open(packed, PlainFile::Mode::CreateOrTruncate))
            return failWith(error, output.errorText());
        written = transfer(input, output, count, error);
    } else {
        FileTimes times;
        if (!input.times(&times) || !input.seek(0))
            return failWith(error, input.errorText());
        if (!output.open(packed, PlainFile::Mode::CreateNew))
            return failWith(error, output.errorText());
        written = transfer(input, output, length, error) &&
                  (output.setTimes(times) || failWith(error, output.errorText()));
    }
    if (written && !output.close())
        written = failWith(error, output.errorText());
    if (!written) {
        output.close();
        RemoveFile(packed);
    }
    return written;
}

std::uint32_t gzipTime(const FileTime& time)
{
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(time.seconds, 0, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

WholeImageTest IsWholeFlashImage(const QString& path)
{
    WholeImageTest result;
    PlainFile file;
    std::uint8_t head[8] = {};
    std::int64_t got = 0;
    if (!file.open(path, PlainFile::Mode::ReadRegularFile) || !readHead(file, head, &got)) {
        result.error = file.errorText();
        return result;
    }
    if (hasWholeImageMagic(head)) {
        const std::int64_t length = file.size();
        if (length < 0) {
            result.error = file.errorText();
            return result;
        }
        result.wholeImage = length > WholeImageMinimumExclusive;
    }
    result.ok = true;
    return result;
}

DownloadFileCheck CheckDownloadFile(const QString& path, std::uint32_t sectionStart,
                                    std::uint32_t sectionSize)
{
    const WholeImageTest whole = IsWholeFlashImage(path);
    if (!whole.ok) {
        DownloadFileCheck check;
        check.message = whole.error;
        return check;
    }
    return CheckDownloadFile(path, whole.wholeImage, sectionStart, sectionSize);
}

DownloadFileCheck CheckDownloadFile(const QString& path, bool wholeImage, std::uint32_t sectionStart,
                                    std::uint32_t sectionSize)
{
    DownloadFileCheck check;
    check.wholeImage = wholeImage;
    PlainFile file;
    const std::int64_t length = file.open(path, PlainFile::Mode::ReadRegularFile) ? file.size() : -1;
    if (length < 0) {
        check.message = file.errorText();
        return check;
    }
    check.length = length;
    if (!wholeImage && length > std::int64_t(sectionSize)) {
        check.verdict = DownloadFileVerdict::TooLong;
        check.message = QStringLiteral("File length out of the segment size!");
    } else if (wholeImage && length < std::int64_t(sectionStart)) {
        check.verdict = DownloadFileVerdict::EndsBeforeSection;
        check.message = endsBeforeSectionText(path, sectionStart);
    } else {
        check.verdict = DownloadFileVerdict::Accepted;
    }
    return check;
}

PreparedImage PrepareDownloadImage(const DownloadImageRequest& request, const ImageHeader& previousHeader)
{
    PreparedImage result;
    result.header = previousHeader;
    result.packedImagePath = WorkingFiles::packedImagePath(request.tempDir);
    const QString& packed = result.packedImagePath;
    const QString compressed = packed + QLatin1String(WorkingFiles::CompressedSuffix);

    // Leftovers of an earlier preparation go first; absent files are fine.
    RemoveFile(packed);
    RemoveFile(compressed);
    WorkingFiles::createWorkingDirectories(request.tempDir);

    PlainFile input;
    std::uint8_t head[8] = {};
    std::int64_t got = 0;
    if (!input.open(request.filePath, PlainFile::Mode::ReadRegularFile) || !readHead(input, head, &got)) {
        result.error = input.errorText();
        return result;
    }
    std::copy_n(head, got, result.header.begin());

    const std::int64_t length = request.checkedLength >= 0 ? request.checkedLength : input.size();
    if (length < 0) {
        result.error = input.errorText();
        return result;
    }
    // A whole image that ends before the section holds none of its bytes;
    // sent in its place it would overwrite the section with the start of
    // the flash, so it is refused.
    if (request.wholeImage && length < std::int64_t(request.sectionStart)) {
        result.error = endsBeforeSectionText(request.filePath, request.sectionStart);
        return result;
    }
    if (!writeSectionFile(input, length, request, packed, &result.error))
        return result;
    input.close();

    if (!CompressFile(packed, &result.error, request.compression))
        return result;
    RenameFile(compressed, packed, &result.error);
    return result;
}

bool CompressFile(const QString& path, QString* error, ImageCompression compression)
{
    const QString outputPath = path + QLatin1String(WorkingFiles::CompressedSuffix);
    PlainFile input;
    FileTimes times;
    if (!input.open(path, PlainFile::Mode::Read) || !input.times(&times))
        return failWith(error, input.errorText());

    PlainFile output;
    if (!output.open(outputPath, PlainFile::Mode::CreateOrTruncate))
        return failWith(error, output.errorText());
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    bool complete = WriteGzipMember(input, output, name, gzipTime(times.modification), compression, error);
    // The times go on last: every write would move the modification time.
    if (complete && !(output.setTimes(times) && output.close()))
        complete = failWith(error, output.errorText());
    if (!complete) {
        output.close();
        RemoveFile(outputPath);
        return false;
    }
    input.close();
    return RemoveFile(path, error);
}

std::optional<ImageCompression> ConfiguredCompression(const ConfigModel& config, QString* error)
{
    const QString setting = config.compressionSetting();
    const std::optional<ImageCompression> compression = ParseImageCompression(setting);
    if (!compression && error)
        *error = QStringLiteral("The configuration sets Compression=%1, which is not a compression; use %2.")
                     .arg(setting, ImageCompressionChoices());
    return compression;
}
