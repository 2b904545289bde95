#pragma once

// What the benchmarks on Google Benchmark share: a case that runs once and
// sets its own time, a case that ends with an error, and main's run of the
// registered cases.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>

namespace Bench {

// Registers a case that runs once, as the end-to-end cases do: each takes
// minutes of line time and reports the time it measured itself.
template <typename... FunctionAndArguments>
void registerOnce(const std::string& name, benchmark::TimeUnit unit, FunctionAndArguments&&... function)
{
    benchmark::RegisterBenchmark(name.c_str(), std::forward<FunctionAndArguments>(function)...)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(unit);
}

// Ends the case with the error, on stderr too, when there is one; false
// when error is empty.
inline bool skippedWithError(benchmark::State& state, const std::string& error)
{
    if (error.empty())
        return false;
    state.SkipWithError(error.c_str());
    std::fprintf(stderr, "%s\n", error.c_str());
    return true;
}

// Runs the registered cases that the command line's flags select; false on
// a flag that Google Benchmark does not know.
inline bool runRegisteredBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

} // namespace Bench
