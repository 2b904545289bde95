#pragma once

#include <QRect>

#include <span>

class QFont;
class QWidget;

// The window's dialogs come from .ui templates whose geometry is written in
// dialog units: a horizontal unit is a quarter of the dialog font's average
// character width, a vertical unit an eighth of its height. Converting them
// through the font that the dialog really uses keeps every text inside its
// control whatever font the desktop supplies, as the dialog manager of the
// tool's first platform does.
//
// A template's controls also carry a numeric id beside their object name;
// each dialog keeps that pairing in one table and finds its controls by id.

// The font of the dialog templates: the desktop's own font family at the
// templates' 8 points.
QFont DialogFont();

// The dialog font's base units in pixels.
struct DialogBaseUnits
{
    int x = 0; // average character width
    int y = 0; // character height
};

// Average width of the 52 letters A-Z and a-z, rounded, and the font's
// height.
DialogBaseUnits DialogBaseUnitsOf(const QFont& font);

// One coordinate or extent: horizontal units times x / 4, vertical units
// times y / 8, each rounded to the nearest pixel.
int HorizontalDialogUnitsToPixels(int units, DialogBaseUnits base);
int VerticalDialogUnitsToPixels(int units, DialogBaseUnits base);
QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base);

// Converts a dialog just built from its template (setupUi done): the dialog
// takes DialogFont(), and the geometry of each direct child control and the
// dialog's own size, all read as dialog units, become pixels through that
// font. The dialog gets that fixed size. Call it once, before the dialog is
// shown.
void ConvertDialogTemplate(QWidget* dialog);

// A template control: its numeric id and the object name of the widget. A
// drop-down list also carries the height of its dropped list, in dialog
// units, which a .ui file cannot hold.
struct DialogControl
{
    int id;
    const char* objectName;
    int dropDownHeight = 0;
    // What a screen reader calls the control where its own text does not say
    // it (a list, a bar, "..."); null: its text.
    const char* accessibleName = nullptr;
};

// The widget of control id in dialog, or nullptr when the table or the
// dialog has none.
QWidget* DialogItem(const QWidget* dialog, std::span<const DialogControl> controls, int id);
