#include "widgets/hottrackbutton.h"

#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

constexpr int Width = 80;
constexpr int Height = 40;
// The face of a Width x Height button: x 2..77, y 2..37, height 36.
constexpr int FaceTop = 2;
constexpr int FaceHeight = Height - 4;
constexpr int FaceBottom = FaceTop + FaceHeight; // the face's last row

QRgb Rgb(int r, int g, int b)
{
    return qRgb(r, g, b);
}

// Pixels whose red channel is below 100: the text's ink and the outline.
QRect InkBounds(const QImage& image)
{
    QRect bounds;
    for (int y = FaceTop; y <= FaceBottom; ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            if (qRed(image.pixel(x, y)) < 100)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// A window with the button under test and a second button that takes the
// focus when the tested one should not have it.
class HotTrackButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        other = new QPushButton(QStringLiteral("other"), &window);
        other->setGeometry(0, 0, 10, 10);
        button = new CHotTrackButton(&window);
        button->setGeometry(20, 20, Width, Height);
        window.resize(140, 80);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other->setFocus();
    }

    void hover()
    {
        QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), QPointF(25, 25));
        QCoreApplication::sendEvent(button, &enter);
    }

    void leave()
    {
        QEvent leaveEvent(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leaveEvent);
    }

    void focus()
    {
        button->setFocus();
        ASSERT_TRUE(button->hasFocus());
    }

    QImage image() const { return button->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    QWidget window;
    QPushButton* other = nullptr;
    CHotTrackButton* button = nullptr;
};

} // namespace

TEST(HotTrackButtonShades, FollowTheFourStates)
{
    struct Case
    {
        bool hover;
        bool emphasised;
        int k;
        QRgb shade;
    };
    const Case cases[] = {
        {false, false, 0, Rgb(255, 255, 255)},  {false, false, 63, Rgb(234, 234, 243)},
        {false, false, 30, Rgb(245, 245, 249)}, {false, true, 63, Rgb(234, 234, 240)},
        {true, false, 63, Rgb(240, 240, 243)},  {true, true, 63, Rgb(240, 240, 234)},
        {true, true, 0, Rgb(255, 255, 255)},    {true, true, 30, Rgb(248, 248, 245)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHotTrackButton::FaceShade(c.k, c.hover, c.emphasised).rgb(), c.shade)
            << "hover " << c.hover << " emphasised " << c.emphasised << " k " << c.k;
}

TEST_F(HotTrackButtonTest, FaceRunsFromShadeZeroToShade63InEveryState)
{
    struct Case
    {
        bool hover;
        bool emphasised;
        QRgb bottom;
    };
    const Case cases[] = {
        {false, false, Rgb(234, 234, 243)},
        {false, true, Rgb(234, 234, 240)},
        {true, false, Rgb(240, 240, 243)},
        {true, true, Rgb(240, 240, 234)},
    };
    for (const Case& c : cases) {
        // The default button is emphasised without taking the focus, so no
        // focus rectangle crosses the face.
        button->setDefault(c.emphasised);
        c.hover ? hover() : leave();
        const QImage shot = image();
        SCOPED_TRACE(testing::Message() << "hover " << c.hover << " emphasised " << c.emphasised);
        // Edges cover the face's outer rows while hovered.
        const int first = c.hover ? 1 : 0;
        const int last = c.hover ? FaceHeight - 2 : FaceHeight;
        for (int r = first; r <= last; ++r)
            ASSERT_EQ(shot.pixel(Width / 2, FaceTop + r),
                      CHotTrackButton::FaceShade(r * 63 / FaceHeight, c.hover, c.emphasised).rgb())
                << "row " << r;
        if (!c.hover) {
            EXPECT_EQ(shot.pixel(Width / 2, FaceTop), Rgb(255, 255, 255));
            EXPECT_EQ(shot.pixel(Width / 2, FaceBottom), c.bottom);
        }
    }
}

TEST_F(HotTrackButtonTest, OutlineIsBlackWithCutCornersAndWhiteInside)
{
    const QImage shot = image();
    EXPECT_EQ(shot.pixel(Width / 2, 0), Rgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(Width / 2, Height - 1), Rgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(0, Height / 2), Rgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(Width - 1, Height / 2), Rgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(1, 1), Rgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(Width - 2, Height - 2), Rgb(0, 0, 0));
    EXPECT_NE(shot.pixel(0, 0), Rgb(0, 0, 0));
    EXPECT_NE(shot.pixel(Width - 1, Height - 1), Rgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(Width / 2, 1), Rgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(1, Height / 2), Rgb(255, 255, 255));
}

TEST_F(HotTrackButtonTest, EdgesFollowHoverAndFocus)
{
    const QRgb hoverLeft = Rgb(250, 196, 88), hoverRight = Rgb(251, 202, 106);
    const QRgb hoverTop = Rgb(252, 210, 121), hoverBottom = Rgb(229, 151, 0);
    const QRgb focusLeft = Rgb(153, 198, 252), focusRight = Rgb(162, 189, 252), focusTop = Rgb(162, 201, 255);
    const int left = 2, right = Width - 3, top = 2, bottom = FaceBottom;
    const int midY = Height / 2, midX = Width / 2;

    // Neither: no edges, the face's own colours.
    QImage shot = image();
    EXPECT_EQ(shot.pixel(left, midY), shot.pixel(midX - 30, midY));
    EXPECT_EQ(shot.pixel(midX, top), Rgb(255, 255, 255));

    // Hover: orange-gold edges, left and right three pixels wide, top and
    // bottom two.
    hover();
    shot = image();
    for (int x : {left - 1, left, left + 1})
        EXPECT_EQ(shot.pixel(x, midY), hoverLeft) << x;
    EXPECT_NE(shot.pixel(left + 2, midY), hoverLeft);
    for (int x : {right - 1, right, right + 1})
        EXPECT_EQ(shot.pixel(x, midY), hoverRight) << x;
    EXPECT_EQ(shot.pixel(midX, top), hoverTop);
    EXPECT_EQ(shot.pixel(midX, top - 1), hoverTop);
    EXPECT_EQ(shot.pixel(midX, bottom), hoverBottom);
    EXPECT_EQ(shot.pixel(midX, bottom - 1), hoverBottom);

    // Hover and focus: still the hover edges and no focus rectangle on
    // them, at either parity of the dotted pattern.
    focus();
    shot = image();
    EXPECT_EQ(shot.pixel(left, midY), hoverLeft);
    EXPECT_EQ(shot.pixel(left, midY + 1), hoverLeft);
    EXPECT_EQ(shot.pixel(midX, top), hoverTop);
    EXPECT_EQ(shot.pixel(midX + 1, top), hoverTop);

    // Focus without hover: light blue edges with the dotted focus rectangle
    // inverting every other pixel of the face's border.
    leave();
    shot = image();
    auto inverted = [](QRgb c) { return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c)); };
    for (int y : {midY, midY + 1}) {
        const bool dotted = (left + y) % 2 == 0;
        EXPECT_EQ(shot.pixel(left, y), dotted ? inverted(focusLeft) : focusLeft) << y;
        EXPECT_EQ(shot.pixel(left - 1, y), focusLeft) << y;
        EXPECT_EQ(shot.pixel(right, y), (right + y) % 2 == 0 ? inverted(focusRight) : focusRight) << y;
    }
    for (int x : {midX, midX + 1})
        EXPECT_EQ(shot.pixel(x, top), (x + top) % 2 == 0 ? inverted(focusTop) : focusTop) << x;
    EXPECT_EQ(shot.pixel(midX, bottom), Rgb(162, 201, 255));
}

TEST_F(HotTrackButtonTest, HoverFollowsEnterAndLeave)
{
    EXPECT_FALSE(button->isHovered());
    hover();
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(image().pixel(2, Height / 2), Rgb(250, 196, 88));
    leave();
    EXPECT_FALSE(button->isHovered());
    EXPECT_NE(image().pixel(2, Height / 2), Rgb(250, 196, 88));
}

TEST_F(HotTrackButtonTest, PressedTextMovesOnePixelRightAndDown)
{
    // A short label, so that the text stays within the face in any font
    // (Wine's fallback font draws "&Download" wider than the face).
    button->setText(QStringLiteral("&Dump"));
    // Both emphasised, so only the text can differ.
    button->setDefault(true);
    const QImage up = image();
    button->setDown(true);
    const QImage down = image();

    const QRect inkUp = InkBounds(up);
    ASSERT_FALSE(inkUp.isEmpty());
    EXPECT_EQ(InkBounds(down), inkUp.translated(1, 1));
    for (int y = inkUp.top(); y <= inkUp.bottom(); ++y)
        for (int x = inkUp.left(); x <= inkUp.right(); ++x)
            if (qRed(up.pixel(x, y)) < 100) {
                ASSERT_LT(qRed(down.pixel(x + 1, y + 1)), 100) << x << "," << y;
            }
}

TEST_F(HotTrackButtonTest, TextIsCentredOnTheFace)
{
    button->setText(QStringLiteral("OK"));
    const QRect ink = InkBounds(image());
    ASSERT_FALSE(ink.isEmpty());
    // The ink of the glyphs sits within a pixel or two of the face's centre.
    EXPECT_NEAR(ink.center().x(), Width / 2, 2);
    EXPECT_NEAR(ink.center().y(), Height / 2, 3);
}

TEST_F(HotTrackButtonTest, AmpersandUnderlinesTheNextLetterAndIsNotDrawn)
{
    button->setText(QStringLiteral("OK"));
    const QImage plain = image();
    button->setText(QStringLiteral("&OK"));
    const QImage marked = image();

    const QRect inkPlain = InkBounds(plain);
    const QRect inkMarked = InkBounds(marked);
    ASSERT_FALSE(inkPlain.isEmpty());
    // Same glyphs at the same place, no ampersand beside them...
    for (int y = inkPlain.top(); y <= inkPlain.bottom(); ++y)
        for (int x = 2; x < Width - 2; ++x)
            ASSERT_EQ(marked.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
    // ...and an underline below the first letter only.
    ASSERT_GT(inkMarked.bottom(), inkPlain.bottom());
    const int underlineRow = inkMarked.bottom();
    int underlined = 0;
    for (int x = inkMarked.left(); x <= inkMarked.right(); ++x)
        underlined += qRed(marked.pixel(x, underlineRow)) < 100 ? 1 : 0;
    EXPECT_GT(underlined, 2);
    EXPECT_LT(underlined, inkPlain.width() * 2 / 3);
}

TEST_F(HotTrackButtonTest, DisabledTextIsEmbossedOnTheStateGradient)
{
    button->setText(QStringLiteral("&Download"));
    button->setEnabled(false);
    const QImage shot = image();

    int shadow = 0;
    for (int y = FaceTop; y <= FaceBottom; ++y)
        for (int x = 2; x < Width - 2; ++x) {
            const QRgb pixel = shot.pixel(x, y);
            ASSERT_GE(qRed(pixel), 100) << "no black text at " << x << "," << y;
            shadow += pixel == Rgb(128, 128, 128) ? 1 : 0;
        }
    EXPECT_GT(shadow, 10);
    EXPECT_EQ(shot.pixel(4, FaceTop), Rgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(4, FaceBottom), Rgb(234, 234, 243));
}

TEST_F(HotTrackButtonTest, FaceOfHeightOneHasShadeZeroThenShade63)
{
    button->resize(Width, 5);
    const QImage shot = image();
    EXPECT_EQ(shot.pixel(Width / 2, 2), Rgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(Width / 2, 3), Rgb(234, 234, 243));
    EXPECT_EQ(shot.pixel(Width / 2, 4), Rgb(0, 0, 0));
}

TEST_F(HotTrackButtonTest, FacesWithoutRowsPaintOnlyTheOutline)
{
    // Heights of 4 and less leave no face rows to spread the shades over,
    // nor room for edges, even while hovered and focused.
    hover();
    focus();
    for (int height : {4, 3, 2, 1}) {
        button->resize(Width, height);
        const QImage shot = image();
        ASSERT_EQ(shot.size(), QSize(Width, height));
        EXPECT_EQ(shot.pixel(Width / 2, 0), Rgb(0, 0, 0)) << height;
        if (height == 4) {
            EXPECT_EQ(shot.pixel(Width / 2, 1), Rgb(255, 255, 255));
            EXPECT_EQ(shot.pixel(Width / 2, 2), Rgb(255, 255, 255));
            EXPECT_EQ(shot.pixel(Width / 2, 3), Rgb(0, 0, 0));
        }
    }
    button->resize(3, 3);
    EXPECT_EQ(image().size(), QSize(3, 3));
}

// Only what can be pressed lights up: a disabled button under the pointer
// keeps its plain look, and one that is disabled while lit goes dark.
TEST_F(HotTrackButtonTest, ADisabledButtonDoesNotLightUpUnderThePointer)
{
    const QRgb hoverLeft = Rgb(250, 196, 88);
    const QImage plain = image();

    button->setEnabled(false);
    const QImage disabledPlain = image();
    hover();
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(image(), disabledPlain);
    leave();

    button->setEnabled(true);
    hover();
    ASSERT_EQ(image().pixel(2, Height / 2), hoverLeft);
    button->setEnabled(false);
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(image(), disabledPlain);
    leave();
    button->setEnabled(true);
    EXPECT_EQ(image(), plain);
}
