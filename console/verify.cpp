#include "console/verify.h"

#include "platform/fileerror.h"

#include <QFile>

#include <zlib.h>

#include <cerrno>
#include <memory>

namespace {

constexpr int ChunkSize = 65536;

// The gzip trailer's last four bytes: the inflated length, little-endian.
std::int64_t trailerLength(QFile& file)
{
    if (file.size() < 18 || !file.seek(file.size() - 4))
        return -1;
    const QByteArray bytes = file.read(4);
    if (bytes.size() != 4)
        return -1;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | std::uint8_t(bytes[i]);
    return length;
}

} // namespace

std::int64_t PackedImageLength(const QString& packedPath, QString* error)
{
    QFile file(packedPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = FileError::text(FileError::Cause::NotFound, packedPath);
        return -1;
    }
    const std::int64_t length = trailerLength(file);
    if (length < 0)
        *error = FileError::text(FileError::Cause::EndOfFile, packedPath);
    return length;
}

ReadBackComparison CompareReadBack(const QString& packedPath, const QString& readBackPath,
                                   std::uint32_t sectionStart)
{
    ReadBackComparison result;
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> packed(
        gzopen(QFile::encodeName(packedPath).constData(), "rb"), gzclose);
    if (!packed) {
        result.error = FileError::fromErrno(errno, packedPath);
        return result;
    }
    QFile readBack(readBackPath);
    if (!readBack.open(QIODevice::ReadOnly)) {
        result.error = FileError::text(FileError::Cause::NotFound, readBackPath);
        return result;
    }

    QByteArray expected(ChunkSize, Qt::Uninitialized);
    std::int64_t offset = 0;
    for (;;) {
        const int got = gzread(packed.get(), expected.data(), ChunkSize);
        if (got < 0) {
            result.error = FileError::text(FileError::Cause::HardIo, packedPath);
            return result;
        }
        if (got == 0)
            break;
        const QByteArray actual = readBack.read(got);
        for (int i = 0; i < got; ++i) {
            // A read-back that ends early differs in every byte it lacks.
            if (i >= actual.size() || actual[i] != expected[i]) {
                if (result.differing++ == 0)
                    result.firstAddress = sectionStart + std::uint32_t(offset + i);
            }
        }
        offset += got;
    }
    // Bytes beyond the image were not asked for; a longer read-back is not
    // a difference of the flash.
    result.compared = true;
    return result;
}

namespace {

QString firstAddressText(const ReadBackComparison& comparison)
{
    return QString::number(comparison.firstAddress, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

} // namespace

QString ReadBackMismatchText(const ReadBackComparison& comparison)
{
    return QStringLiteral("The flash differs from the image in %1 %2, the first at 0x%3.")
        .arg(comparison.differing)
        .arg(comparison.differing == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"),
             firstAddressText(comparison));
}

QString ReadBackMismatchStatus(const ReadBackComparison& comparison)
{
    return QStringLiteral("Verify failed: %1 %2, the first at 0x%3")
        .arg(comparison.differing)
        .arg(comparison.differing == 1 ? QStringLiteral("byte differs") : QStringLiteral("bytes differ"),
             firstAddressText(comparison));
}
