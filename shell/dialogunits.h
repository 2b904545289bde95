#pragma once

class QFont;
class QWidget;

// Dialog templates give their geometry in dialog units: a quarter of the
// dialog font's average character width across, an eighth of its height
// down. The .ui files hold that geometry converted with the base units of
// the font the templates were laid out in here (TemplateBaseUnits); a
// window converts it again when its own font measures otherwise, so texts
// keep their room on any font and screen.
struct DialogBaseUnits
{
    int x; // average character width in pixels
    int y; // character height in pixels

    bool operator==(const DialogBaseUnits&) const = default;
};

// DejaVu Sans at 8 points on a 96 dpi screen.
inline constexpr DialogBaseUnits TemplateBaseUnits{7, 13};

// The base units of a font, measured as the platform that defined dialog
// units measures them: the width of the 52 letters A-Z and a-z, halved
// twice with rounding, and the font's height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// Pixels of a horizontal or vertical distance in dialog units (rounded).
int DialogUnitsToPixelsX(int units, DialogBaseUnits base);
int DialogUnitsToPixelsY(int units, DialogBaseUnits base);

// Rescales the size of window and the geometry of its direct children from
// the template's base units to the window font's.
void ConvertTemplateGeometry(QWidget* window, DialogBaseUnits to);
