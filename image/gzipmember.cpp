#include "image/gzipmember.h"

#include "platform/fileerror.h"
#include "platform/plainfile.h"

#include <QDir>

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <vector>

namespace {

// Bytes moved per read and per write of the streamed encoder.
constexpr std::int64_t ChunkSize = 64 * 1024;

constexpr int DefaultLevel = 6;
// A 32 KiB window and raw deflate data: the header and the trailer are
// written here, the same for both encoders.
constexpr int RawDeflateWindowBits = -15;
constexpr int MemoryLevel = 8;
// libdeflate's strongest level: slow to compress, as fast to inflate as any
// other deflate data.
constexpr int BestLevel = 12;

constexpr std::uint8_t FlagName = 0x08;
constexpr std::uint8_t OsByte = 0x0B;
// XFL: what zlib writes for level 6, and "maximum compression".
constexpr std::uint8_t ExtraFlagsDefault = 0;
constexpr std::uint8_t ExtraFlagsBest = 2;

bool failWith(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

QString failureOf(const PlainFile& file)
{
    return FileError::text(FileError::Cause::Generic, file.path());
}

void appendLe32(QByteArray* out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out->append(char((value >> shift) & 0xFF));
}

// The CRC-32 and the length (modulo 2^32) of the content, as the content
// passes.
class Trailer
{
public:
    void add(const unsigned char* data, std::size_t size)
    {
        m_crc = crc32_z(m_crc, data, size);
        m_length += static_cast<std::uint32_t>(size);
    }

    bool writeTo(PlainFile& output) const
    {
        QByteArray bytes;
        appendLe32(&bytes, static_cast<std::uint32_t>(m_crc));
        appendLe32(&bytes, m_length);
        return output.write(bytes.constData(), bytes.size());
    }

private:
    uLong m_crc = crc32_z(0, nullptr, 0);
    std::uint32_t m_length = 0;
};

// Streams the input through zlib's deflate into the output.
bool deflateStreamed(PlainFile& input, PlainFile& output, Trailer* trailer, QString* error)
{
    z_stream stream = {};
    if (deflateInit2(&stream, DefaultLevel, Z_DEFLATED, RawDeflateWindowBits, MemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return failWith(error, failureOf(output));
    const std::unique_ptr<z_stream, int (*)(z_streamp)> end(&stream, deflateEnd);

    const auto in = std::make_unique_for_overwrite<unsigned char[]>(ChunkSize);
    const auto out = std::make_unique_for_overwrite<unsigned char[]>(ChunkSize);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        std::int64_t got = 0;
        if (!input.read(in.get(), ChunkSize, &got))
            return failWith(error, input.errorText());
        trailer->add(in.get(), std::size_t(got));
        flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in.get();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = out.get();
            stream.avail_out = static_cast<uInt>(ChunkSize);
            if (deflate(&stream, flush) == Z_STREAM_ERROR)
                return failWith(error, failureOf(output));
            if (!output.write(out.get(), ChunkSize - stream.avail_out))
                return failWith(error, output.errorText());
        } while (stream.avail_out == 0);
    }
    return true;
}

QString tooLongText(const PlainFile& input)
{
    return QStringLiteral("%1 is longer than %2 bytes, more than the best compression takes (no board has "
                          "more memory to decompress it into).")
        .arg(QDir::toNativeSeparators(input.path()))
        .arg(BestCompressionInputLimit);
}

// Reads the rest of the input, refusing more than BestCompressionInputLimit
// bytes before it has allocated them: by the length the file has now, and
// again while reading, should it grow meanwhile.
bool readWhole(PlainFile& input, std::vector<unsigned char>* data, QString* error)
{
    const std::int64_t expected = input.size();
    if (expected > BestCompressionInputLimit)
        return failWith(error, tooLongText(input));
    if (expected > 0)
        data->reserve(std::size_t(expected + ChunkSize));
    for (;;) {
        const std::size_t at = data->size();
        data->resize(at + std::size_t(ChunkSize));
        std::int64_t got = 0;
        if (!input.read(data->data() + at, ChunkSize, &got))
            return failWith(error, input.errorText());
        data->resize(at + std::size_t(got));
        if (got == 0)
            return true;
        if (std::int64_t(data->size()) > BestCompressionInputLimit)
            return failWith(error, tooLongText(input));
    }
}

// libdeflate at its strongest level. It takes the whole content at once:
// its parser looks at the whole block it chooses, and a section is at most
// 16 MiB on the boards' flash (BestCompressionInputLimit bounds it), so the
// section, its compressed form and the encoder's tables fit in memory.
bool deflateBest(PlainFile& input, PlainFile& output, Trailer* trailer, QString* error)
{
    std::vector<unsigned char> data;
    if (!readWhole(input, &data, error))
        return false;
    trailer->add(data.data(), data.size());

    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(BestLevel), libdeflate_free_compressor);
    if (!compressor)
        return failWith(error, failureOf(output));
    std::vector<unsigned char> deflated(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    const std::size_t written = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                                            deflated.data(), deflated.size());
    if (written == 0)
        return failWith(error, failureOf(output));
    return output.write(deflated.data(), std::int64_t(written)) || failWith(error, output.errorText());
}

} // namespace

std::optional<ImageCompression> ParseImageCompression(QStringView text)
{
    if (text.isEmpty() || text.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0)
        return ImageCompression::Default;
    if (text.compare(QLatin1String("best"), Qt::CaseInsensitive) == 0)
        return ImageCompression::Best;
    return std::nullopt;
}

QString ImageCompressionChoices()
{
    return QStringLiteral("best or default");
}

QByteArray GzipMemberHeader(const QByteArray& name, std::uint32_t mtime, ImageCompression compression)
{
    QByteArray header("\x1f\x8b\x08", 3);
    header.append(char(FlagName));
    appendLe32(&header, mtime);
    header.append(char(compression == ImageCompression::Best ? ExtraFlagsBest : ExtraFlagsDefault));
    header.append(char(OsByte));
    header.append(name);
    header.append('\0');
    return header;
}

bool WriteGzipMember(PlainFile& input, PlainFile& output, const QByteArray& name, std::uint32_t mtime,
                     ImageCompression compression, QString* error)
{
    const QByteArray header = GzipMemberHeader(name, mtime, compression);
    if (!output.write(header.constData(), header.size()))
        return failWith(error, output.errorText());
    Trailer trailer;
    const bool deflated = compression == ImageCompression::Best
                              ? deflateBest(input, output, &trailer, error)
                              : deflateStreamed(input, output, &trailer, error);
    return deflated && (trailer.writeTo(output) || failWith(error, output.errorText()));
}
