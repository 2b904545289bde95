// The simulated board's line pacing alone, without the host: how long the
// board's end of the pseudo-terminal takes to receive, and to send, a block
// of bytes at 115200 baud, against the 11520 bytes a second of the line.
//
// The far end is a plain blocking read or write on the slave device in a
// thread of its own, which keeps the line busy the whole time, so any time
// beyond the line time is the board's: its paced chunks of about 10 ms and
// the sleeps between them. A second figure times the sleep itself: a wait
// for a point 10 ms ahead as the board waits (poll with a millisecond
// timeout), and how late it wakes.

#include "bench/benchmarkcases.h"
#include "sim/simline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = SimLine::Clock;

constexpr int Baud = 115200;
constexpr double LineBytesPerSecond = Baud / 10.0;

struct Result
{
    std::string what;
    double ratio;
};

std::vector<Result>& results()
{
    static std::vector<Result> instance;
    return instance;
}

// The host's end: the slave device, raw, at the board's speed.
int openHostEnd(const SimLine& line)
{
    const int fd = ::open(line.devicePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B115200);
    ::tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

// The board's end, paced at 115200 baud, and the host's end opened on it.
struct PacedLine
{
    SimLine board;
    int host = -1;

    ~PacedLine()
    {
        if (host >= 0)
            ::close(host);
    }

    bool open(benchmark::State& state)
    {
        std::string error;
        if (!board.open(&error) || (host = openHostEnd(board)) < 0) {
            state.SkipWithError(error.empty() ? "the host cannot open the device" : error.c_str());
            return false;
        }
        board.setPaced(true);
        board.setBaud(Baud);
        return true;
    }
};

void record(benchmark::State& state, const std::string& what, std::size_t bytes, Clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    const double ratio = seconds / (double(bytes) / LineBytesPerSecond);
    state.counters["ratio"] = ratio;
    results().push_back({what + " " + std::to_string(bytes) + " bytes", ratio});
}

void BM_BoardReceives(benchmark::State& state)
{
    const std::size_t total = std::size_t(state.range(0));
    for (auto _ : state) {
        PacedLine line;
        if (!line.open(state))
            return;
        std::thread writer([host = line.host, total] {
            const std::vector<char> bytes(total, 0x5A);
            for (std::size_t done = 0; done < total;) {
                const ssize_t n = ::write(host, bytes.data() + done, total - done);
                if (n <= 0)
                    return;
                done += std::size_t(n);
            }
        });
        std::vector<std::uint8_t> buffer(4096);
        std::size_t received = 0;
        const Clock::time_point start = Clock::now();
        while (received < total) {
            std::size_t got = 0;
            if (line.board.read(buffer.data(), buffer.size(), got, Clock::now() + std::chrono::seconds(5)) !=
                SimLine::Status::Data)
                break;
            received += got;
        }
        record(state, "board receives", total, start);
        // Closing the board's end ends a writer that is still blocked.
        line.board.close();
        writer.join();
    }
}

void BM_BoardSends(benchmark::State& state)
{
    const std::size_t total = std::size_t(state.range(0));
    for (auto _ : state) {
        PacedLine line;
        if (!line.open(state))
            return;
        std::thread reader([host = line.host, total] {
            std::vector<char> buffer(65536);
            for (std::size_t done = 0; done < total;) {
                const ssize_t n = ::read(host, buffer.data(), buffer.size());
                if (n <= 0)
                    return;
                done += std::size_t(n);
            }
        });
        const std::vector<std::uint8_t> bytes(total, 0xA5);
        const Clock::time_point start = Clock::now();
        line.board.write(bytes.data(), bytes.size(), std::chrono::seconds(5));
        line.board.drainOutput();
        record(state, "board sends", total, start);
        line.board.close();
        reader.join();
    }
}

// How late a wait of one paced chunk's line time wakes, waited for as the
// board waits: poll with the remaining time rounded up to milliseconds.
void BM_ChunkSleepLateness(benchmark::State& state)
{
    constexpr int Rounds = 200;
    const auto chunk = std::chrono::nanoseconds(std::int64_t(Baud / 1000) * 10'000'000'000LL / Baud);
    for (auto _ : state) {
        double lateSum = 0;
        double lateMax = 0;
        for (int i = 0; i < Rounds; ++i) {
            const Clock::time_point when = Clock::now() + chunk;
            while (Clock::now() < when) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
                ::poll(nullptr, 0, int(left.count()));
            }
            const double late = std::chrono::duration<double>(Clock::now() - when).count();
            lateSum += late;
            lateMax = std::max(lateMax, late);
        }
        const double mean = lateSum / Rounds;
        state.SetIterationTime(mean);
        state.counters["late_us"] = mean * 1e6;
        state.counters["late_max_us"] = lateMax * 1e6;
        state.counters["chunk_us"] = std::chrono::duration<double>(chunk).count() * 1e6;
        char text[160];
        std::snprintf(text, sizeof text,
                      "a %.0f us wait wakes %.0f us late on average (%.0f us at most): %.4f",
                      std::chrono::duration<double>(chunk).count() * 1e6, mean * 1e6, lateMax * 1e6,
                      1 + mean / std::chrono::duration<double>(chunk).count());
        results().push_back({text, 1 + mean / std::chrono::duration<double>(chunk).count()});
    }
}

} // namespace

BENCHMARK(BM_BoardReceives)
    ->Arg(61832)
    ->Arg(262144)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_BoardSends)->Arg(61832)->Arg(262144)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ChunkSleepLateness)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (!Bench::runRegisteredBenchmarks(argc, argv))
        return 1;
    std::printf("\nThe board's pacing alone, measured / line time at %d baud (1.0 is the line):\n", Baud);
    for (const Result& result : results())
        std::printf("  %-70s %.4f\n", result.what.c_str(), result.ratio);
    return 0;
}
