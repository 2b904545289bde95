// Bytes on the wire of the two compressions of a download's image, on real
// firmware that no one here wrote: the U-Boot images of Debian's
// u-boot-qemu package (apt-get install u-boot-qemu), or the files named on
// the command line.
//
// For each image, PrepareDownloadImage runs with the default compression
// (zlib, level 6) and with the best one (libdeflate, level 12), taking
// turns for several rounds; the time of each is the shortest of its rounds
// (wall clock, the whole preparation: copy, compression, rename), so that
// other load on the machine counts least. The figures:
//
//   bytes        the prepared member's length, the bytes sent on the line
//   ratio        best / level 6 bytes (goal over the set: at most 0.96)
//   saved        the line time the best compression saves: the bytes it
//                saves / 11520 s (115200 baud, 8N1)
//   extra        best's preparation time minus level 6's
//   best/saved   best's whole preparation time over the line time it
//                saves; goal: under 0.1
//
// Below the table, libdeflate's levels 9 to 12 on the same set, in memory
// and against zlib's level 6 in memory, show what a lower level would give.
//
// Not part of the test suite; it measures and does not pass or fail.

#include "image/downloadimage.h"
#include "job/timeoutrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Rounds = 5;
constexpr double RatioGoal = 0.96;
constexpr double PreparationShareGoal = 0.1;

const char* const DefaultImages[] = {
    "/usr/lib/u-boot/maltael/u-boot.bin",  "/usr/lib/u-boot/qemu-ppce500/u-boot.bin",
    "/usr/lib/u-boot/qemu_arm/u-boot.bin", "/usr/lib/u-boot/qemu_arm64/u-boot.bin",
    "/usr/lib/u-boot/qemu-x86/u-boot.bin",
};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Measure
{
    qint64 bytes = 0;
    double seconds = 1e30; // the shortest round
};

struct Row
{
    std::string name;
    qint64 size = 0;
    Measure level6;
    Measure best;
};

// The board's name: the folder the image lies in.
std::string boardName(const QString& path)
{
    const QFileInfo info(path);
    return (info.dir().dirName() + QLatin1Char('/') + info.fileName()).toStdString();
}

bool prepare(const QString& file, const QString& workDir, ImageCompression compression, Measure* measure)
{
    DownloadImageRequest request;
    request.filePath = file;
    request.tempDir = workDir;
    request.sectionSize = 0xFFFFFFFF; // the file's whole content
    request.compression = compression;
    const Clock::time_point start = Clock::now();
    const PreparedImage image = PrepareDownloadImage(request, {});
    const double seconds = secondsSince(start);
    if (!image.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(image.error));
        return false;
    }
    measure->seconds = std::min(measure->seconds, seconds);
    measure->bytes = QFileInfo(image.packedImagePath).size();
    return true;
}

double lineSeconds(double bytes)
{
    return bytes / double(LineBytesPerSecond);
}

void printRow(const std::string& name, qint64 size, const Measure& level6, const Measure& best)
{
    const double saved = lineSeconds(double(level6.bytes - best.bytes));
    const double extra = best.seconds - level6.seconds;
    const double share = best.seconds / saved;
    std::printf(
        "| %-26s | %9lld | %9lld | %9lld | %.4f | %7.3f s | %7.3f s | %7.3f s | %7.3f s | %6.3f %s |\n",
        name.c_str(), static_cast<long long>(size), static_cast<long long>(level6.bytes),
        static_cast<long long>(best.bytes), double(best.bytes) / double(level6.bytes), level6.seconds,
        best.seconds, extra, saved, share, share < PreparationShareGoal ? "yes" : "no");
}

// libdeflate at a level against zlib's level 6, both from memory to memory.
struct LevelSweep
{
    qint64 zlibBytes = 0;
    double zlibSeconds = 0;
    std::vector<qint64> bytes;
    std::vector<double> seconds;
};

constexpr int FirstSweptLevel = 9;
constexpr int LastSweptLevel = 12;

void sweepLevels(const QByteArray& data, LevelSweep* sweep)
{
    sweep->bytes.resize(LastSweptLevel - FirstSweptLevel + 1);
    sweep->seconds.resize(sweep->bytes.size());
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    std::vector<unsigned char> out(compressBound(uLong(data.size())) + 1024);
    double zlibBest = 1e30;
    for (int round = 0; round < Rounds; ++round) {
        uLongf length = uLongf(out.size());
        const Clock::time_point start = Clock::now();
        compress2(out.data(), &length, in, uLong(data.size()), 6);
        zlibBest = std::min(zlibBest, secondsSince(start));
        if (round == 0)
            sweep->zlibBytes += qint64(length) - 6; // without zlib's 2-byte header and 4-byte trailer
    }
    sweep->zlibSeconds += zlibBest;
    for (int level = FirstSweptLevel; level <= LastSweptLevel; ++level) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
        double shortest = 1e30;
        std::size_t length = 0;
        for (int round = 0; round < Rounds; ++round) {
            const Clock::time_point start = Clock::now();
            length =
                libdeflate_deflate_compress(compressor, in, std::size_t(data.size()), out.data(), out.size());
            shortest = std::min(shortest, secondsSince(start));
        }
        libdeflate_free_compressor(compressor);
        sweep->bytes[std::size_t(level - FirstSweptLevel)] += qint64(length);
        sweep->seconds[std::size_t(level - FirstSweptLevel)] += shortest;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<QString> named;
    for (int i = 1; i < argc; ++i)
        named.push_back(QString::fromLocal8Bit(argv[i]));
    if (named.empty()) {
        for (const char* path : DefaultImages)
            named.push_back(QString::fromLatin1(path));
    }
    // A missing image is left out and said so; with none at all there is
    // nothing to measure, which is not a failure of the program measured.
    std::vector<QString> files;
    for (const QString& file : named) {
        if (QFileInfo(file).isFile())
            files.push_back(file);
        else
            std::fprintf(stderr, "Skipped %s: not there (apt-get install u-boot-qemu).\n", qPrintable(file));
    }
    if (files.empty()) {
        std::printf("Skipped: none of the images is there; install u-boot-qemu or name other files.\n");
        return 0;
    }

    QTemporaryDir work;
    if (!work.isValid())
        return 2;
    const QString workDir = work.path() + QLatin1Char('/');

    std::vector<Row> rows;
    for (const QString& file : files)
        rows.push_back({boardName(file), QFileInfo(file).size(), {}, {}});
    // The two compressions take turns, so that load from other work on the
    // machine falls on both alike.
    for (int round = 0; round < Rounds; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!prepare(files[i], workDir, ImageCompression::Default, &rows[i].level6) ||
                !prepare(files[i], workDir, ImageCompression::Best, &rows[i].best))
                return 1;
        }
    }

    std::printf("Preparation of a download image, level 6 against best (shortest of %d rounds)\n\n", Rounds);
    std::printf(
        "| Image | Bytes | Level 6 on the wire | Best on the wire | Best / level 6 | Level 6 "
        "preparation | Best preparation | Extra | Line time saved | Best preparation / saved < 0.1 |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    Row total{"Total", 0, {0, 0}, {0, 0}};
    for (const Row& row : rows) {
        printRow(row.name, row.size, row.level6, row.best);
        total.size += row.size;
        total.level6.bytes += row.level6.bytes;
        total.level6.seconds += row.level6.seconds;
        total.best.bytes += row.best.bytes;
        total.best.seconds += row.best.seconds;
    }
    printRow(total.name, total.size, total.level6, total.best);
    const double ratio = double(total.best.bytes) / double(total.level6.bytes);
    std::printf("\nBest / level 6 over the set: %.4f (goal: at most %.2f: %s)\n", ratio, RatioGoal,
                ratio <= RatioGoal ? "met" : "missed");

    LevelSweep sweep;
    for (const QString& file : files) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            return 2;
        sweepLevels(input.readAll(), &sweep);
    }
    std::printf("\nlibdeflate's levels over the set, in memory, against zlib level 6 in memory (%lld bytes, "
                "%.3f s):\n",
                static_cast<long long>(sweep.zlibBytes), sweep.zlibSeconds);
    for (int level = FirstSweptLevel; level <= LastSweptLevel; ++level) {
        const std::size_t at = std::size_t(level - FirstSweptLevel);
        const double saved = lineSeconds(double(sweep.zlibBytes - sweep.bytes[at]));
        const double extra = sweep.seconds[at] - sweep.zlibSeconds;
        std::printf("  level %2d: %lld bytes, ratio %.4f, %.3f s, extra %.3f s for %.3f s of line saved "
                    "(%.3f)\n",
                    level, static_cast<long long>(sweep.bytes[at]),
                    double(sweep.bytes[at]) / double(sweep.zlibBytes), sweep.seconds[at], extra, saved,
                    extra / saved);
    }
    return 0;
}
