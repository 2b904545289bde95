#include "widgets/messageboxservice.h"

#include <QMessageBox>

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
    const BoxService::Answer answer =
        service.showBox(nullptr, QStringLiteral("Information"), QStringLiteral("Save <b>now</b>?"),
                        BoxService::Icon::Question, BoxService::Buttons::YesNo, BoxService::Answer::No);
    EXPECT_EQ(answer, BoxService::Answer::No);
    EXPECT_EQ(caption, QStringLiteral("Information"));
    EXPECT_EQ(text, QStringLiteral("Save <b>now</b>?"));
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_EQ(defaultButton, QMessageBox::No);
}

TEST(MessageBoxService, YesNoCancelAndOkCancelOfferTheirButtons)
{
    MessageBoxService service;
    const struct
    {
        BoxService::Buttons buttons;
        QMessageBox::StandardButtons offered;
        QMessageBox::StandardButton pressed;
        BoxService::Answer answer;
    } cases[] = {
        {BoxService::Buttons::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         QMessageBox::Cancel, BoxService::Answer::Cancel},
        {BoxService::Buttons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok,
         BoxService::Answer::Ok},
    };
    for (const auto& c : cases) {
        QMessageBox::StandardButtons offered;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            offered = box->standardButtons();
            box->button(c.pressed)->click();
        });
        EXPECT_EQ(service.showBox(nullptr, QStringLiteral("Information"), QStringLiteral("?"),
                                  BoxService::Icon::Information, c.buttons, BoxService::Answer::Cancel),
                  c.answer);
        EXPECT_EQ(offered, c.offered);
    }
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
    BoxService& boxes = service;
    EXPECT_EQ(boxes.showBox(nullptr, QStringLiteral("Error"), QStringLiteral("Unable to open hyperlink:"),
                            BoxService::Icon::Warning),
              BoxService::Answer::Ok);
    EXPECT_EQ(offered, QMessageBox::StandardButtons(QMessageBox::Ok));
}
