#include "ui/boxservice.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

// The real service shows a real box; a timer plays the operator.
TEST(MessageBoxService, ShowsTheRequestedBoxAndReturnsThePressedButton)
{
    MessageBoxService service;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        defaultButton = box->standardButton(box->defaultButton());
        box->button(QMessageBox::No)->click();
    });
    const QMessageBox::StandardButton answer = service.question(
        nullptr, QStringLiteral("Information"), QStringLiteral("Save <b>now</b>?"), QMessageBox::No);
    EXPECT_EQ(answer, QMessageBox::No);
    EXPECT_EQ(caption, QStringLiteral("Information"));
    EXPECT_EQ(text, QStringLiteral("Save <b>now</b>?"));
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_EQ(defaultButton, QMessageBox::No);
}

TEST(MessageBoxService, WarningOffersOk)
{
    MessageBoxService service;
    QMessageBox::StandardButtons offered;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        offered = box->standardButtons();
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        box->button(QMessageBox::Ok)->click();
    });
    service.warning(nullptr, QStringLiteral("Error"), QStringLiteral("Unable to open hyperlink:"));
    EXPECT_EQ(offered, QMessageBox::StandardButtons(QMessageBox::Ok));
}
