// Reading a configuration text as large as a block may be (16 MiB) and
// listing its sections, as --list-sections and the window's start do.
//
// The text holds over a million sections, most of them empty, and a [Main]
// whose 1024 "Seg" keys name the last 1024 of them, so that every look-up
// of the section table finds its section at the far end of the text. A
// reader whose look-ups walk the text grows with the square of its length
// here (over ten seconds); the index keeps each look-up constant. Reading
// and listing are timed apart.

#include "config/blockreader.h"
#include "config/configmodel.h"
#include "config/inifile.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

constexpr int ListedSections = ConfigModel::MaxSegments;

QByteArray sectionName(int index)
{
    return "Section " + QByteArray::number(index);
}

// Empty sections up to nearly MaxTextLength, then the listed ones.
const QByteArray& largeText()
{
    static const QByteArray text = [] {
        QByteArray main = "[Main]\r\nSegNumber=" + QByteArray::number(ListedSections) + "\r\n";
        QByteArray listed;
        QByteArray empty;
        const qsizetype budget = qsizetype(ConfigBlock::MaxTextLength) - 200 * ListedSections;
        int index = 0;
        while (empty.size() < budget)
            empty += '[' + sectionName(index++) + "]\r\n";
        for (int i = 0; i < ListedSections; ++i) {
            const QByteArray name = sectionName(index++);
            main += "Seg" + QByteArray::number(i) + '=' + name + "\r\n";
            listed += '[' + name + "]\r\nStartAddr=0x00001000\r\nSegSize=0x00000100\r\n";
        }
        return main + empty + listed;
    }();
    return text;
}

void ReadLargeText(benchmark::State& state)
{
    const QByteArray& text = largeText();
    for (auto _ : state)
        benchmark::DoNotOptimize(IniFile(text));
    state.counters["MiB"] = double(text.size()) / (1 << 20);
    state.counters["sections"] = double(text.count("]\r\n"));
}
BENCHMARK(ReadLargeText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void ListSectionsOfLargeText(benchmark::State& state)
{
    const ConfigModel config{IniFile(largeText())};
    std::size_t listed = 0;
    for (auto _ : state)
        listed = config.LoadSegmentTable().size();
    state.counters["listed"] = double(listed);
}
BENCHMARK(ListSectionsOfLargeText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
