#include "widgets/dialogtemplate.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QWidget>

namespace {

// value * numerator / denominator rounded to the nearest integer, halves
// away from zero, as the dialog manager's conversion rounds.
int MulDiv(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

} // namespace

QFont DialogFont()
{
    QFont font = QApplication::font();
    font.setPointSize(8);
    return font;
}

DialogBaseUnits DialogBaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters + 26) / 52, metrics.height()};
}

int HorizontalDialogUnitsToPixels(int units, DialogBaseUnits base)
{
    return MulDiv(units, base.x, 4);
}

int VerticalDialogUnitsToPixels(int units, DialogBaseUnits base)
{
    return MulDiv(units, base.y, 8);
}

QRect DialogUnitsToPixels(const QRect& units, DialogBaseUnits base)
{
    return QRect(HorizontalDialogUnitsToPixels(units.x(), base), VerticalDialogUnitsToPixels(units.y(), base),
                 HorizontalDialogUnitsToPixels(units.width(), base),
                 VerticalDialogUnitsToPixels(units.height(), base));
}

void ConvertDialogTemplate(QWidget* dialog)
{
    dialog->setFont(DialogFont());
    const DialogBaseUnits base = DialogBaseUnitsOf(dialog->font());
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow())
            child->setGeometry(DialogUnitsToPixels(child->geometry(), base));
    }
    dialog->setFixedSize(HorizontalDialogUnitsToPixels(dialog->width(), base),
                         VerticalDialogUnitsToPixels(dialog->height(), base));
}

QWidget* DialogItem(const QWidget* dialog, std::span<const DialogControl> controls, int id)
{
    for (const DialogControl& control : controls) {
        if (control.id == id)
            return dialog->findChild<QWidget*>(QLatin1String(control.objectName));
    }
    return nullptr;
}
