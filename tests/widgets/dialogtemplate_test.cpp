#include "widgets/dialogtemplate.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(DialogTemplate, UnitsScaleByAQuarterAndAnEighthOfTheBaseUnits)
{
    // The base units of the classic 8-point dialog font: 6 by 13 pixels.
    const DialogBaseUnits classic{6, 13};
    EXPECT_EQ(DialogUnitsToPixels(QRect(0, 0, 240, 134), classic), QRect(0, 0, 360, 218));
    EXPECT_EQ(DialogUnitsToPixels(QRect(183, 111, 50, 16), classic), QRect(275, 180, 75, 26));
    // Halves round away from zero: 1 * 6 / 4 = 1.5, 1 * 13 / 8 = 1.625.
    EXPECT_EQ(HorizontalDialogUnitsToPixels(1, classic), 2);
    EXPECT_EQ(VerticalDialogUnitsToPixels(1, classic), 2);
    EXPECT_EQ(HorizontalDialogUnitsToPixels(-1, classic), -2);
    EXPECT_EQ(VerticalDialogUnitsToPixels(3, classic), 5); // 4.875
}

TEST(DialogTemplate, BaseUnitsAreTheFontsAverageLetterWidthAndHeight)
{
    QFont font;
    font.setPixelSize(20);
    const DialogBaseUnits base = DialogBaseUnitsOf(font);
    const QFontMetrics metrics(font);
    EXPECT_EQ(base.y, metrics.height());
    // Between the narrowest and the widest letter.
    EXPECT_GE(base.x, metrics.horizontalAdvance(QLatin1Char('i')));
    EXPECT_LE(base.x, metrics.horizontalAdvance(QLatin1Char('W')));
    EXPECT_LT(DialogBaseUnitsOf(QFont(font.family(), 6)).x, DialogBaseUnitsOf(QFont(font.family(), 24)).x);
}

TEST(DialogTemplate, ConvertsEveryControlAndFixesTheDialogsSize)
{
    QDialog dialog;
    dialog.resize(200, 100);
    auto* label = new QLabel(QStringLiteral("Text"), &dialog);
    label->setGeometry(10, 20, 80, 8);
    auto* button = new QPushButton(QStringLiteral("OK"), &dialog);
    button->setGeometry(140, 80, 50, 14);

    ConvertDialogTemplate(&dialog);
    EXPECT_EQ(dialog.font().pointSize(), 8) << "the templates' 8 points";
    EXPECT_EQ(dialog.font().family(), QApplication::font().family());
    const DialogBaseUnits base = DialogBaseUnitsOf(dialog.font());
    EXPECT_EQ(label->geometry(), DialogUnitsToPixels(QRect(10, 20, 80, 8), base));
    EXPECT_EQ(button->geometry(), DialogUnitsToPixels(QRect(140, 80, 50, 14), base));
    const QSize size(HorizontalDialogUnitsToPixels(200, base), VerticalDialogUnitsToPixels(100, base));
    EXPECT_EQ(dialog.minimumSize(), size);
    EXPECT_EQ(dialog.maximumSize(), size);
}

TEST(DialogTemplate, FindsControlsById)
{
    QDialog dialog;
    auto* label = new QLabel(&dialog);
    label->setObjectName(QStringLiteral("labelName"));
    auto* button = new QPushButton(&dialog);
    button->setObjectName(QStringLiteral("buttonOk"));
    const DialogControl controls[] = {{1, "buttonOk"}, {1015, "labelName"}, {1016, "labelMissing"}};
    EXPECT_EQ(DialogItem(&dialog, controls, 1), button);
    EXPECT_EQ(DialogItem(&dialog, controls, 1015), label);
    EXPECT_EQ(DialogItem(&dialog, controls, 1016), nullptr);
    EXPECT_EQ(DialogItem(&dialog, controls, 7), nullptr);
}
