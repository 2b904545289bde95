#include "image/downloadimage.h"

#include "config/configmodel.h"
#include "config/workingfiles.h"
#include "platform/fileerror.h"
#include "platform/plainfile.h"

#include <QCryptographicHash>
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
        .arg(FileError::displayName(path),
             QStringLiteral("%1").arg(sectionStart, 8, 16, QLatin1Char('0')).toUpper());
}

// Moves exactly count bytes from the input's current position to the
// output, hashing them on the way; an input that ends first is an error.
bool transfer(PlainFile& input, PlainFile& output, std::int64_t count, QCryptographicHash* hash,
              QString* error)
{
    const Buffer buffer = makeBuffer();
    while (count > 0) {
        std::int64_t got = 0;
        if (!input.read(buffer.get(), std::min(count, ChunkSize), &got))
            return failWith(error, input.errorText());
        if (got == 0)
            return failWith(error, FileError::text(FileError::Cause::EndOfFile, input.path()));
        hash->addData(QByteArrayView(reinterpret_cast<const char*>(buffer.get()), got));
        if (!output.write(buffer.get(), got))
            return failWith(error, output.errorText());
        count -= got;
    }
    return true;
}

// Whether the file reads as exactly length bytes: the last byte is there
// and nothing follows it. Files of the system (under /proc or /sys) report a
// size of 0 or of a page whatever they hold; two small reads tell them.
bool readsAsItsSize(PlainFile& file, std::int64_t length)
{
    if (!file.seek(length - 1))
        return false;
    std::int64_t total = 0;
    for (;;) {
        std::uint8_t bytes[2];
        std::int64_t got = 0;
        if (!file.read(bytes, sizeof bytes, &got))
            return false;
        if (got == 0)
            return total == 1;
        total += got;
        if (total > 1)
            return false;
    }
}

// The refusal of a file that holds nothing to download, or whose bytes do
// not match its size; empty when it reads as its size says.
QString contentRefusal(PlainFile& file, std::int64_t length)
{
    const QString name = FileError::displayName(file.path());
    if (length == 0) {
        std::uint8_t byte = 0;
        std::int64_t got = 0;
        if (!file.read(&byte, 1, &got))
            return file.errorText();
        if (got == 0)
            return QStringLiteral("%1 is empty: there is nothing to download.").arg(name);
    } else if (readsAsItsSize(file, length)) {
        return QString();
    } else if (!file.errorText().isEmpty()) {
        return file.errorText();
    }
    return QStringLiteral("%1 does not read as the %2 bytes its size gives (a file of the system, such as "
                          "one under /proc or /sys); copy it into a regular file and download that.")
        .arg(name)
        .arg(length);
}

// Writes the section's bytes to the uncompressed file: cut out of a whole
// image at the section's start, or the operator's file copied whole with its
// times (a copy keeps them, and the gzip header carries the modification
// time).
bool writeSectionFile(PlainFile& input, std::int64_t length, const DownloadImageRequest& request,
                      const QString& packed, TakenBytes* taken, QString* error)
{
    PlainFile output;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool written = false;
    if (request.wholeImage) {
        *taken = SectionOfWholeImage(length, request.sectionStart, request.sectionSize);
        if (!input.seek(taken->offset))
            return failWith(error, input.errorText());
        if (!output.open(packed, PlainFile::Mode::CreateOrTruncate))
            return failWith(error, output.errorText());
        written = transfer(input, output, taken->digest.length, &hash, error);
    } else {
        FileTimes times;
        if (!input.times(&times) || !input.seek(0))
            return failWith(error, input.errorText());
        if (!output.open(packed, PlainFile::Mode::CreateNew))
            return failWith(error, output.errorText());
        *taken = TakenBytes{{length, QString()}, false, 0, length};
        written = transfer(input, output, length, &hash, error) &&
                  (output.setTimes(times) || failWith(error, output.errorText()));
    }
    taken->digest.sha256 = QString::fromLatin1(hash.result().toHex());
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
    result.error = FileError::undecodedName(path);
    if (!result.error.isEmpty())
        return result;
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

QString TakenRangeText(const TakenBytes& bytes)
{
    if (bytes.digest.length <= 0)
        return QString();
    const auto hex = [](std::int64_t value) {
        return QStringLiteral("0x") +
               QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    };
    return hex(bytes.offset) + QLatin1Char('-') + hex(bytes.offset + bytes.digest.length - 1);
}

TakenBytes SectionOfWholeImage(std::int64_t fileLength, std::uint32_t sectionStart, std::uint32_t sectionSize)
{
    // The end of the section as a 64-bit sum, so a section near the top of
    // the address space cannot wrap around to a small end.
    const std::int64_t start = sectionStart;
    const std::int64_t end = start + std::int64_t(sectionSize);
    TakenBytes taken;
    taken.wholeImage = true;
    taken.offset = start;
    taken.fileLength = fileLength;
    taken.digest.length =
        fileLength >= end ? std::int64_t(sectionSize) : std::max<std::int64_t>(0, fileLength - start);
    return taken;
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
    check.message = FileError::undecodedName(path);
    if (!check.message.isEmpty())
        return check;
    PlainFile file;
    const std::int64_t length = file.open(path, PlainFile::Mode::ReadRegularFile) ? file.size() : -1;
    if (length < 0) {
        check.message = file.errorText();
        return check;
    }
    check.message = contentRefusal(file, length);
    if (!check.message.isEmpty())
        return check;
    check.length = length;
    if (!wholeImage && length > std::int64_t(sectionSize)) {
        check.verdict = DownloadFileVerdict::TooLong;
        check.message = QStringLiteral("File length out of the segment size!");
    } else if (wholeImage && length <= std::int64_t(sectionStart)) {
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
    if (!writeSectionFile(input, length, request, packed, &result.taken, &result.error))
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
