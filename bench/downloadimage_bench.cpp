// Image preparation against zlib alone.
//
// Two cases: a 2 MiB section cut out of a 16 MiB whole flash image, and a
// 16 MiB plain file copied whole. Each is timed through PrepareDownloadImage
// (cut or copy to the working file, streamed gzip compression, rename) and
// through zlib's own level-6 gzip compression of the same bytes held in
// memory, in the same run; the end of the run prints the ratio of the two
// by real time and by the thread's CPU time (kernel time of its reads and
// writes included), each the best of several rounds in which the two take turns, so that
// other load on the machine counts least.
//
// Peak memory: before anything large is allocated, each case is prepared
// once in a child process. A forked child starts with a high-water mark of
// resident memory equal to what it shares with the parent, so the rise of
// VmHWM in /proc/self/status over VmRSS at the start is what preparation
// needed at its peak. That first call also pages in library code and data
// once (zlib, Qt's text conversion), so the same is measured for a 1-byte
// file: the difference is what grows with the section. The print compares
// both with the section size.

#include "bench/benchsupport.h"
#include "image/downloadimage.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t ImageSize = 16u << 20;
constexpr std::uint32_t SectionStart = 4u << 20;
constexpr std::uint32_t SectionSize = 2u << 20;
constexpr int Rounds = 5;

bool writeFirmwareFile(const QString& path, std::uint32_t size, bool wholeImage)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<unsigned char> chunk(64 * 1024);
    for (std::uint32_t done = 0; done < size; done += chunk.size()) {
        Bench::FillFirmwareLike(chunk.data(), chunk.size(), done);
        if (done == 0 && wholeImage)
            std::memcpy(chunk.data(), "\xaa\x55\xaa\x55", 4);
        if (file.write(reinterpret_cast<const char*>(chunk.data()), qint64(chunk.size())) !=
            qint64(chunk.size()))
            return false;
    }
    return true;
}

QByteArray readRange(const QString& path, qint64 offset, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return QByteArray();
    return file.read(size);
}

struct Case
{
    const char* name;
    DownloadImageRequest request;
    std::uint64_t sectionBytes = 0;
    QByteArray bytes;  // the section's bytes, for zlib alone
    long peakKiB = -1; // measured in a child process
};

long& baselinePeakKiB()
{
    static long peak = -1;
    return peak;
}

std::vector<Case>& cases()
{
    static std::vector<Case> all;
    return all;
}

long statusKiB(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            value = std::strtol(line + length + 1, nullptr, 10);
    }
    std::fclose(status);
    return value;
}

long measurePeakKiB(const DownloadImageRequest& request)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const long start = statusKiB("VmRSS");
        const PreparedImage image = PrepareDownloadImage(request, {});
        const long peak = image.ok() ? statusKiB("VmHWM") - start : -1;
        const ssize_t written = ::write(channel[1], &peak, sizeof peak);
        ::_exit(written == sizeof peak ? 0 : 1);
    }
    ::close(channel[1]);
    long peak = -1;
    if (child < 0 || ::read(channel[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    ::close(channel[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return peak;
}

void prepareDownloadImage(benchmark::State& state, const Case* c)
{
    for (auto _ : state) {
        const PreparedImage image = PrepareDownloadImage(c->request, {});
        if (!image.ok()) {
            state.SkipWithError(image.error.toStdString().c_str());
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c->sectionBytes));
    state.counters["peak_KiB"] = double(c->peakKiB);
    state.counters["peak_per_section"] = double(c->peakKiB) * 1024.0 / double(c->sectionBytes);
}

// zlib alone: the same bytes from memory, level 6, 32 KiB window, gzip
// wrapper, into a buffer large enough for one call.
void zlibLevel6(benchmark::State& state, const Case* c)
{
    const QByteArray& input = c->bytes;
    std::vector<unsigned char> output(compressBound(uLong(input.size())) + 64);
    for (auto _ : state) {
        z_stream stream = {};
        deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = output.data();
        stream.avail_out = uInt(output.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("zlib did not finish in one call");
        benchmark::DoNotOptimize(stream.total_out);
        deflateEnd(&stream);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}

// Prints the console report, then the ratios and the memory figures.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            keepBest(m_bestReal, name, run.real_accumulated_time / double(run.iterations));
            keepBest(m_bestCpu, name, run.cpu_accumulated_time / double(run.iterations));
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nPrepareDownloadImage against zlib level 6 alone (best of %d rounds; goal 1.1x):\n",
                    Rounds);
        for (const Case& c : cases()) {
            printRatio(c.name, "real time", m_bestReal);
            printRatio(c.name, "CPU time ", m_bestCpu);
        }
        std::printf(
            "Peak memory of PrepareDownloadImage (rise of VmHWM in a forked child; limit 3x section):\n");
        std::printf("  %-10s %6ld KiB (one-time library page-ins and buffers)\n", "1 byte",
                    baselinePeakKiB());
        for (const Case& c : cases()) {
            std::printf("  %-10s %6ld KiB for a %llu KiB section: %.3f x section, %+ld KiB over 1 byte\n",
                        c.name, c.peakKiB, static_cast<unsigned long long>(c.sectionBytes / 1024),
                        double(c.peakKiB) * 1024.0 / double(c.sectionBytes), c.peakKiB - baselinePeakKiB());
        }
    }

private:
    static void keepBest(std::map<std::string, double>& best, const std::string& name, double seconds)
    {
        const auto found = best.find(name);
        if (found == best.end() || seconds < found->second)
            best[name] = seconds;
    }

    static void printRatio(const char* caseName, const char* clock, const std::map<std::string, double>& best)
    {
        const auto ours = best.find(std::string(caseName) + "/PrepareDownloadImage");
        const auto zlib = best.find(std::string(caseName) + "/zlib");
        if (ours == best.end() || zlib == best.end())
            return;
        std::printf("  %-10s %s %8.2f ms vs %8.2f ms  ratio %.3f\n", caseName, clock, ours->second * 1e3,
                    zlib->second * 1e3, ours->second / zlib->second);
    }

    std::map<std::string, double> m_bestReal;
    std::map<std::string, double> m_bestCpu;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    QTemporaryDir work;
    if (!work.isValid())
        return 2;
    const QString tempDir = work.path() + QLatin1Char('/');
    const QString whole = work.filePath(QStringLiteral("whole.bin"));
    const QString plain = work.filePath(QStringLiteral("plain.bin"));
    if (!writeFirmwareFile(whole, ImageSize, true) || !writeFirmwareFile(plain, ImageSize, false)) {
        std::fprintf(stderr, "cannot write the benchmark files in %s\n", qPrintable(work.path()));
        return 2;
    }

    auto& all = cases();
    all.push_back({"Cut2MiB", {whole, true, tempDir, SectionStart, SectionSize}, SectionSize, {}});
    all.push_back({"Plain16MiB", {plain, false, tempDir, 0, ImageSize}, ImageSize, {}});

    // Memory first, while the parent holds nothing large.
    const QString tiny = work.filePath(QStringLiteral("tiny.bin"));
    if (!writeFirmwareFile(tiny, 1, false))
        return 2;
    baselinePeakKiB() = measurePeakKiB({tiny, false, tempDir, 0, 1});
    for (Case& c : all)
        c.peakKiB = measurePeakKiB(c.request);
    all[0].bytes = readRange(whole, SectionStart, SectionSize);
    all[1].bytes = readRange(plain, 0, ImageSize);

    // The two sides of a comparison take turns, so that load from other
    // work on the machine falls on both alike.
    for (int round = 0; round < Rounds; ++round) {
        for (const Case& c : all) {
            benchmark::RegisterBenchmark((std::string(c.name) + "/PrepareDownloadImage").c_str(),
                                         prepareDownloadImage, &c)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark((std::string(c.name) + "/zlib").c_str(), zlibLevel6, &c)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
