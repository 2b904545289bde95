#include "job/timeoutrules.h"

#include <algorithm>
#include <climits>

#include <cstring>

bool IsWatchedStage(std::uint8_t stage)
{
    // 'E' is the engine's own job end for host-side errors (a file or the
    // port); like the board's error letters it ends the job. 'R' is the
    // read-back's wait for the board, which has its own bound.
    static const char Unwatched[] = "HIKMNOPER";
    return stage == 0 || std::strchr(Unwatched, stage) == nullptr;
}

std::uint8_t WatchdogSeconds(std::uint32_t sectionSize)
{
    return static_cast<std::uint8_t>((16 + sectionSize / 131072) % 256);
}

QString TimeoutMessage(std::uint8_t stage)
{
    QString text = QString::asprintf("Time Out(%d),please check:\n", stage);
    text += QLatin1String("   1. Cable is connected correctly.\n");
    text += QLatin1String("   2. Target board is power on.\n");
    switch (stage) {
    case 'S':
        text += QLatin1String("   3. Memory is not working properly,May be the memory type or the memory "
                              "size selection is not correct.\n");
        break;
    case 'F':
        text += QLatin1String("   3. Memory is not working properly,May be the memory size selection is "
                              "not correct.\n");
        break;
    case 'A':
        text += QLatin1String("   3. The chip is not working properly,May be the chip type selection is "
                              "not correct.(Bootloader is already running)\n");
        break;
    case 'U':
        text += QLatin1String("   3. The chip is not working properly,May be the chip type selection is "
                              "not correct.(Bootloader is not running)\n");
        break;
    default: break;
    }
    return text;
}

int UnwatchedSilenceSeconds(std::uint32_t sectionSize)
{
    // In 64 bits: the largest sections would wrap the rounding sum.
    const std::uint64_t lineSeconds =
        (std::uint64_t(sectionSize) + LineBytesPerSecond - 1) / LineBytesPerSecond;
    return 60 + 2 * static_cast<int>(lineSeconds);
}

int JobLimitSeconds(std::uint32_t sectionSize)
{
    const std::uint64_t lineSeconds =
        (std::uint64_t(sectionSize) + LineBytesPerSecond - 1) / LineBytesPerSecond;
    return static_cast<int>(std::min<std::uint64_t>(600 + 4 * lineSeconds, INT_MAX / 1000));
}

void StageWatchdog::onProgressReport(int wParam, std::intptr_t lParam)
{
    if (wParam == 0)
        m_stage = static_cast<std::uint8_t>(lParam);
    m_running = IsWatchedStage(m_stage);
    if (m_running)
        m_secondsLeft = WatchdogSeconds(m_sectionSize);
}

bool StageWatchdog::tick()
{
    if (!m_running)
        return false;
    --m_secondsLeft; // wraps from 0 to 255, like the window's 8-bit count
    return m_secondsLeft == 0;
}

void BurstEstimate::start(std::uint32_t totalBytes)
{
    m_total = totalBytes;
    m_sent = 0;
    m_running = true;
}

int BurstEstimate::tick()
{
    if (!m_running)
        return 0;
    m_sent += 1280;
    const double percent = m_total == 0 ? 100.0 : double(m_sent) / double(m_total) * 100.0;
    if (percent >= 100.0) {
        m_running = false;
        return 100;
    }
    return static_cast<int>(percent);
}
