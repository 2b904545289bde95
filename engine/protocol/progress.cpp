#include "engine/protocol/progress.h"

namespace Progress {

int PhaseSubPercent(std::uint8_t argument)
{
    return static_cast<int>(argument * 0.78125);
}

std::optional<int> PhaseMainPercent(std::uint8_t workMode, int base, std::uint8_t argument)
{
    switch (workMode) {
    case std::uint8_t(WorkMode::Download):
    case std::uint8_t(WorkMode::Dump): return static_cast<int>(base + argument * 0.1953125);
    case std::uint8_t(WorkMode::Erase): return static_cast<int>(base + argument * 0.26015625);
    default: return std::nullopt;
    }
}

int DumpSubPercent(std::uint64_t received, std::uint64_t sectionSize)
{
    return static_cast<int>(100 * received / sectionSize);
}

int DumpMainPercent(std::uint64_t received, std::uint64_t sectionSize, int base)
{
    return static_cast<int>(double(received) * 75 / double(sectionSize) + base);
}

} // namespace Progress
