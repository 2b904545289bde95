#include "image/readbackcheck.h"

#include "platform/fileerror.h"

#include <QFile>

#include <zlib.h>

namespace {

constexpr int ChunkSize = 65536;

// The inflated bytes of the gzip member in a file that Qt opened (so that
// the whole path reaches the system intact, as UTF-16 on Windows).
class GzipReader
{
public:
    explicit GzipReader(QFile& file) : m_file(file), m_input(ChunkSize, Qt::Uninitialized)
    {
        m_ready = inflateInit2(&m_stream, 15 + 16) == Z_OK; // 16: a gzip wrapper
    }
    ~GzipReader() { inflateEnd(&m_stream); }
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Fills buffer with up to size inflated bytes and returns their number:
    // 0 at the end of the member, -1 for a file that cannot be read or is
    // damaged or cut short.
    int read(char* buffer, int size)
    {
        if (!m_ready)
            return -1;
        m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
        m_stream.avail_out = uInt(size);
        while (m_stream.avail_out > 0 && !m_ended) {
            if (m_stream.avail_in == 0) {
                const qint64 got = m_file.read(m_input.data(), m_input.size());
                if (got <= 0)
                    return -1; // unreadable, or the member ends early
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
                m_stream.avail_in = uInt(got);
            }
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END)
                m_ended = true;
            else if (status != Z_OK)
                return -1;
        }
        return size - int(m_stream.avail_out);
    }

private:
    QFile& m_file;
    QByteArray m_input;
    z_stream m_stream{};
    bool m_ready = false;
    bool m_ended = false;
};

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
    QFile packedFile(packedPath);
    if (!packedFile.open(QIODevice::ReadOnly)) {
        result.error = FileError::text(FileError::Cause::NotFound, packedPath);
        return result;
    }
    GzipReader packed(packedFile);
    QFile readBack(readBackPath);
    if (!readBack.open(QIODevice::ReadOnly)) {
        result.error = FileError::text(FileError::Cause::NotFound, readBackPath);
        return result;
    }

    QByteArray expected(ChunkSize, Qt::Uninitialized);
    std::int64_t offset = 0;
    for (;;) {
        const int got = packed.read(expected.data(), ChunkSize);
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
