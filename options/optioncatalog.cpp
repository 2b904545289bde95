#include "options/optioncatalog.h"

#include <charconv>
#include <cmath>

std::uint8_t ChipCodeFromIndex(int position)
{
    // A missing selection, -1, also takes this branch and becomes code 255.
    if (position <= 16)
        return static_cast<std::uint8_t>(position);
    if (position <= 18)
        return static_cast<std::uint8_t>(position + 15);
    return static_cast<std::uint8_t>(position + 45);
}

std::uint16_t XtalKHzFromText(std::string_view text)
{
    if (text == "28.8MHz")
        text = "27";

    // The leading decimal number, as the C library's atof reads it: blanks
    // first, an optional sign, then the number; the rest is ignored.
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    // std::from_chars accepts a minus sign but no plus, so a plus is skipped here.
    if (pos < text.size() && text[pos] == '+')
        ++pos;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    (void)end;
    if (error != std::errc())
        return 0;

    const double kHz = std::trunc(value * 1000.0);
    // The bound lies below 2^63, so the cast to a 64-bit integer is defined; narrowing then keeps
    // the low 16 bits. "13.5 MHz" gives 13500.
    if (!std::isfinite(kHz) || std::fabs(kHz) >= 9.2e18)
        return 0;
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(kHz));
}

int IndexOfText(std::span<const std::string_view> list, std::string_view text)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == text)
            return static_cast<int>(i);
    }
    return -1;
}
