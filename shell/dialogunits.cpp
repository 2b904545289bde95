/*
 * Converts dialog units to pixels and rescales a window laid out for the template font, using base
 * units measured from the actual font.
 */
#include "shell/dialogunits.h"

#include <QFontMetrics>
#include <QWidget>

namespace {

// Rounded a * b / c, as the platform's MulDiv.
int mulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    // Adding half the divisor with the product's sign rounds to nearest: 5 units at base 7 give
    // (35 + 2) / 4 = 9.
    return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

} // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // A width of 350 gives 350 / 26 = 13, then (13 + 1) / 2 = 7.
    return {(width / 26 + 1) / 2, metrics.height()};
}

int DialogUnitsToPixelsX(int units, DialogBaseUnits base)
{
    return mulDiv(units, base.x, 4);
}

int DialogUnitsToPixelsY(int units, DialogBaseUnits base)
{
    return mulDiv(units, base.y, 8);
}

void ConvertTemplateGeometry(QWidget* window, DialogBaseUnits to)
{
    const DialogBaseUnits from = TemplateBaseUnits;
    // Scaling starts from the template's units each time, so a second call would scale the window
    // again.
    if (to == from)
        return;
    const auto scaleX = [&](int pixels) { return mulDiv(pixels, to.x, from.x); };
    const auto scaleY = [&](int pixels) { return mulDiv(pixels, to.y, from.y); };
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QRect r = child->geometry();
        child->setGeometry(scaleX(r.x()), scaleY(r.y()), scaleX(r.width()), scaleY(r.height()));
    }
    window->resize(scaleX(window->width()), scaleY(window->height()));
}
