/*
 * Turns the version baked into the build into display text: it splits it at the points and formats
 * the first four numbers.
 */
#include "base/versiontext.h"

#include <QStringList>

QString FormatVersionText(std::uint16_t major, std::uint16_t minor, std::uint16_t patch, std::uint16_t build)
{
    return QString::asprintf("V%d.%d%d%d", major, minor, patch, build);
}

QString GetVersionText()
{
    // QUORVELL_VERSION is "major.minor.patch.tweak"; missing parts count as 0.
    const QStringList parts = QStringLiteral(QUORVELL_VERSION).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    std::uint16_t numbers[4] = {};
    // Parts past the fourth are ignored, and a part that is not a number becomes 0.
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i)
        numbers[i] = static_cast<std::uint16_t>(parts[i].toUInt());
    return FormatVersionText(numbers[0], numbers[1], numbers[2], numbers[3]);
}
