// Every board its own image, at the line's speed: what the identities cost
// a station for the 2 MiB section "All", against the time each board takes
// on the line (the section's 2 MiB at 11520 bytes a second, 182 s).
//
//   Preparation/...   the job's image as the station prepares it once (the
//                     section cut out of a 16 MiB whole flash image,
//                     compressed as one gzip member)
//   Pieces/...        the one-off work of the identities, once per station
//                     after the preparation: the member inflated again and
//                     every shared piece compressed once (BoardImages::make)
//   Board/...         each board's own: its serial and MAC laid over the
//                     section, its pieces compressed, the member joined and
//                     written to its file in the port's folder, its content's
//                     SHA-256, the image handed to the port's session
//                     (BoardImages::handOver): the extra time per board
//
// for firmware-like content and for incompressible bytes. of_line_time is
// the time of one iteration over the board's line time; goal for Board: far
// below 0.01, so that each port of a loop still holds 0.99 of the line
// (gang_bench --identities measures that).

#include "bench/benchsupport.h"
#include "config/configmodel.h"
#include "image/downloadimage.h"
#include "job/jobsession.h"
#include "station/boardimage.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace {

constexpr std::uint32_t WholeImageSize = 16u << 20;
constexpr std::uint32_t SectionStart = 0;
constexpr std::uint32_t SectionSize = Bench::AllSectionBytes;
constexpr double BoardLineSeconds = double(SectionSize) / double(LineBytesPerSecond);

enum class Content { FirmwareLike, Incompressible };

// A serial at the section's 64 KiB and a MAC address behind it, as a
// configuration pins them.
UnitSettings unitSettings()
{
    QString error;
    const std::optional<UnitSettings> settings = ReadUnitSettings(
        ConfigModel(
            IniFile("[Unit]\r\nSerialTemplate=QV{year:2}{week}{counter:6}{check}\r\nSerialAddress=0x00010000"
                    "\r\nMacFirst=02:00:5E:10:00:00\r\nMacLast=02:00:5E:1F:FF:FF\r\n"
                    "MacAddress=0x00010020\r\n")),
        &error);
    return settings.value_or(UnitSettings());
}

// A 16 MiB whole flash image (its first word the image's marker) and the
// job's prepared image of section "All" in one folder.
struct Prepared
{
    QTemporaryDir dir;
    QString file;
    PreparedImage image;
    bool ok = false;

    explicit Prepared(Content content)
    {
        file = dir.filePath(QStringLiteral("whole.bin"));
        QByteArray bytes = content == Content::FirmwareLike ? QByteArray(int(WholeImageSize), '\0')
                                                            : Bench::randomBytes(WholeImageSize, 23);
        if (content == Content::FirmwareLike)
            Bench::FillFirmwareLike(reinterpret_cast<unsigned char*>(bytes.data()), std::size_t(bytes.size()),
                                    0);
        bytes.replace(0, 4, QByteArray("\xAA\x55\xAA\x55", 4));
        ok = Bench::writeFile(file, bytes) && prepare();
    }

    bool prepare()
    {
        DownloadImageRequest request;
        request.filePath = file;
        request.wholeImage = true;
        request.tempDir = dir.path() + QLatin1Char('/');
        request.sectionStart = SectionStart;
        request.sectionSize = SectionSize;
        image = PrepareDownloadImage(request, {});
        return image.ok();
    }
};

Content contentOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? Content::FirmwareLike : Content::Incompressible;
}

void reportLineShare(benchmark::State& state)
{
    // Elapsed time over iterations times the line time.
    state.counters["of_line_time"] =
        benchmark::Counter(double(state.iterations()) * BoardLineSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Preparation(benchmark::State& state)
{
    Prepared prepared(contentOf(state));
    if (!prepared.ok) {
        state.SkipWithError("the image could not be prepared");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(prepared.prepare());
    state.counters["packed_bytes"] = double(QFile(prepared.image.packedImagePath).size());
    reportLineShare(state);
}

void BM_Pieces(benchmark::State& state)
{
    Prepared prepared(contentOf(state));
    const UnitSettings settings = unitSettings();
    if (!prepared.ok || !settings.givesIdentities()) {
        state.SkipWithError("the image or the settings could not be had");
        return;
    }
    QString error;
    for (auto _ : state)
        benchmark::DoNotOptimize(BoardImages::make(settings, SectionStart, prepared.image, &error));
    reportLineShare(state);
}

void BM_Board(benchmark::State& state)
{
    Prepared prepared(contentOf(state));
    const UnitSettings settings = unitSettings();
    QString error;
    const std::shared_ptr<const BoardImages> images =
        prepared.ok ? BoardImages::make(settings, SectionStart, prepared.image, &error) : nullptr;
    if (!images) {
        state.SkipWithError("the pieces could not be made");
        return;
    }
    JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
    const QString path = prepared.dir.filePath(QStringLiteral("board-image.gz"));
    std::uint64_t counter = 0;
    for (auto _ : state) {
        BoardIdentity identity;
        identity.serialCounter = ++counter;
        identity.serial = settings.serial->format(counter, QDate::currentDate());
        identity.mac = settings.macFirst + counter;
        QString digest;
        if (!images->handOver(identity, path, session, &digest, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.counters["member_bytes"] = double(QFile(path).size());
    reportLineShare(state);
}

BENCHMARK(BM_Preparation)
    ->ArgName("incompressible")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK(BM_Pieces)->ArgName("incompressible")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Board)->ArgName("incompressible")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

BENCHMARK_MAIN();
