#include "widgets/linkstatic.h"

#include "fakeopener.h"
#include "support/recordingboxservice.h"

#include <QCursor>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QTimerEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>

namespace {

const QString Target = QStringLiteral("https://quorvell.example.org/");

class LinkStaticTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pointer starts away from every window.
        QCursor::setPos(QPoint(3000, 3000));
        parent.resize(400, 200);
        link = new CLinkStatic(&parent);
        link->setGeometry(50, 40, 300, 60);
        link->setBoxService(&boxes);
        link->setOpener(&opener);
    }

    void moveOver()
    {
        const QPointF local(2, 2);
        QMouseEvent move(QEvent::MouseMove, local, link->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(link, &move);
    }

    // One tick of the hover poll with the pointer at a point of the label.
    void poll(QPoint pointer)
    {
        QCursor::setPos(link->mapToGlobal(pointer));
        ASSERT_NE(link->hoverPollTimerId(), 0) << "the poll runs";
        QTimerEvent tick(link->hoverPollTimerId());
        QCoreApplication::sendEvent(link, &tick);
    }

    void click() { QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2)); }

    QWidget parent;
    CLinkStatic* link = nullptr;
    RecordingBoxService boxes;
    FakeOpener opener;
};

} // namespace

TEST_F(LinkStaticTest, EmptyTextShowsTheTargetSetBeforeAttaching)
{
    link->SetTarget(Target);
    link->attach();
    EXPECT_EQ(link->text(), Target);
    EXPECT_EQ(link->target(), Target);
    EXPECT_EQ(link->toolTip(), Target);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(LinkStaticTest, EmptyTargetIsTakenFromTheText)
{
    link->setText(QStringLiteral("quorvell.example.org"));
    link->attach();
    EXPECT_EQ(link->target(), QStringLiteral("quorvell.example.org"));
    EXPECT_EQ(link->toolTip(), QStringLiteral("quorvell.example.org"));
}

TEST_F(LinkStaticTest, TextAndTargetMayDiffer)
{
    link->setText(QStringLiteral("quorvell.example.org"));
    link->SetTarget(Target);
    link->attach();
    EXPECT_EQ(link->text(), QStringLiteral("quorvell.example.org"));
    EXPECT_EQ(link->toolTip(), Target);
    click();
    EXPECT_EQ(opener.opened, QStringList{Target});
}

TEST_F(LinkStaticTest, TargetSetAfterAttachingRenewsTheTooltip)
{
    link->setText(QStringLiteral("x"));
    link->attach();
    link->SetTarget(Target);
    EXPECT_EQ(link->toolTip(), Target);
    EXPECT_EQ(link->text(), QStringLiteral("x"));
}

TEST_F(LinkStaticTest, FitsToItsTextKeepingTheEdgeOfItsAlignment)
{
    struct Case
    {
        Qt::Alignment alignment;
        const char* name;
    };
    const Case cases[] = {
        {Qt::AlignLeft | Qt::AlignTop, "left"},
        {Qt::AlignRight | Qt::AlignTop, "right"},
        {Qt::AlignHCenter | Qt::AlignTop, "centre"},
        {Qt::AlignLeft | Qt::AlignVCenter, "left, vertically centred"},
    };
    const QRect before(50, 40, 300, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLinkStatic label(&parent);
        label.setGeometry(before);
        label.setAlignment(c.alignment);
        label.setText(QStringLiteral("quorvell.example.org"));
        label.attach();

        QFont underlined = label.font();
        underlined.setUnderline(true);
        const QFontMetrics metrics(underlined);
        const int width = metrics.horizontalAdvance(label.text());
        const int height = metrics.height();
        const QRect after = label.geometry();

        if (c.alignment & Qt::AlignRight) {
            EXPECT_EQ(after.left() + after.width(), before.left() + before.width());
            EXPECT_EQ(after.width(), width);
        } else if (c.alignment & Qt::AlignHCenter) {
            // Shrunk by the same whole number of pixels on both sides, so an
            // odd difference leaves one pixel more than the text.
            const int shrink = (before.width() - width) / 2;
            EXPECT_EQ(after.left(), before.left() + shrink);
            EXPECT_EQ(after.width(), before.width() - 2 * shrink);
            EXPECT_LE(after.width() - width, 1);
        } else {
            EXPECT_EQ(after.left(), before.left());
            EXPECT_EQ(after.width(), width);
        }
        if (c.alignment & Qt::AlignVCenter) {
            const int shrink = (before.height() - height) / 2;
            EXPECT_EQ(after.top(), before.top() + shrink);
            EXPECT_EQ(after.height(), before.height() - 2 * shrink);
        } else {
            EXPECT_EQ(after.top(), before.top());
            EXPECT_EQ(after.height(), height);
        }
    }
}

TEST_F(LinkStaticTest, FramedLabelKeepsRoomForItsFrame)
{
    link->setFrameStyle(QFrame::Box | QFrame::Plain);
    link->setLineWidth(2);
    link->setText(QStringLiteral("quorvell.example.org"));
    link->attach();
    QFont underlined = link->font();
    underlined.setUnderline(true);
    const QFontMetrics metrics(underlined);
    EXPECT_EQ(link->width(), metrics.horizontalAdvance(link->text()) + 4);
    EXPECT_EQ(link->height(), metrics.height() + 4);
}

TEST_F(LinkStaticTest, UnderlinedWhileThePointerIsOverIt)
{
    link->SetTarget(Target);
    link->attach();
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(link->hoverPollTimerId(), 0);

    moveOver();
    EXPECT_TRUE(link->isOver());
    EXPECT_TRUE(link->font().underline());

    // The poll leaves the highlight while the pointer stays inside...
    poll(QPoint(3, 3));
    EXPECT_TRUE(link->isOver());
    EXPECT_TRUE(link->font().underline());

    // ...and ends it, and itself, once the pointer is outside.
    poll(QPoint(-5, 3));
    EXPECT_FALSE(link->isOver());
    EXPECT_FALSE(link->font().underline());
    EXPECT_EQ(link->hoverPollTimerId(), 0);
}

TEST_F(LinkStaticTest, UnderlineModesAlwaysAndNever)
{
    link->SetTarget(Target);
    link->attach();

    link->SetUnderlineMode(1);
    EXPECT_TRUE(link->font().underline());
    moveOver();
    poll(QPoint(-5, 3));
    EXPECT_TRUE(link->font().underline()) << "always underlined";

    link->SetUnderlineMode(0);
    EXPECT_FALSE(link->font().underline());
    moveOver();
    EXPECT_TRUE(link->isOver());
    EXPECT_FALSE(link->font().underline()) << "never underlined";
}

TEST_F(LinkStaticTest, ModeChosenBeforeAttachingGivesWayToTheDefault)
{
    link->SetUnderlineMode(1);
    link->SetTarget(Target);
    link->attach();
    EXPECT_EQ(link->underlineMode(), -1);
    EXPECT_FALSE(link->font().underline());
}

TEST_F(LinkStaticTest, ColoursFollowTheState)
{
    // Large bold glyphs have pixels fully inside their strokes, which show
    // the text colour exactly.
    QFont font = link->font();
    font.setPixelSize(40);
    font.setBold(true);
    link->setFont(font);
    link->setText(QStringLiteral("HHHH"));
    link->SetTarget(Target);
    link->attach();

    auto colours = [this] {
        const QImage image = link->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::set<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                seen.insert(image.pixel(x, y));
        return seen;
    };
    const QRgb linkColour = qRgb(0, 0, 238), visited = qRgb(85, 26, 139), hover = qRgb(255, 0, 0);

    std::set<QRgb> seen = colours();
    EXPECT_TRUE(seen.count(linkColour));
    EXPECT_FALSE(seen.count(hover));
    EXPECT_FALSE(seen.count(visited));
    EXPECT_TRUE(seen.count(link->palette().color(QPalette::Window).rgb())) << "background";

    moveOver();
    seen = colours();
    EXPECT_TRUE(seen.count(hover));
    EXPECT_FALSE(seen.count(linkColour));

    click();
    poll(QPoint(-5, 3));
    seen = colours();
    EXPECT_TRUE(seen.count(visited));
    EXPECT_FALSE(seen.count(linkColour));
    EXPECT_FALSE(seen.count(hover));
}

TEST_F(LinkStaticTest, SuccessfulOpenMarksTheLinkVisited)
{
    link->SetTarget(Target);
    link->attach();
    moveOver();
    click();
    EXPECT_EQ(opener.opened, QStringList{Target});
    EXPECT_TRUE(link->isVisited());
    EXPECT_FALSE(link->isOver());
    EXPECT_EQ(link->textColour(), QColor(85, 26, 139));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(boxes.beeps, 0);
    // The poll still runs after the click; it ends when the pointer is out.
    EXPECT_NE(link->hoverPollTimerId(), 0);
}

TEST_F(LinkStaticTest, FailedOpenBeepsAndTellsWhyInAnErrorBox)
{
    struct Case
    {
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {26, "A sharing violation occurred. "},
        {4, "Unknown Error (4) occurred."},
        {31, "There is no application associated\nwith the given filename extension."},
        {-22, "Unknown Error (-22) occurred."},
        // 32 is the highest failure, 33 the lowest success.
        {32, "The specified dynamic-link library was not found."},
    };
    link->SetTarget(Target);
    link->attach();
    // A failure after a success clears the visited mark.
    click();
    ASSERT_TRUE(link->isVisited());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        opener.result = c.code;
        boxes.boxes.clear();
        click();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        const RecordingBoxService::Box& box = boxes.boxes.front();
        EXPECT_EQ(box.caption, QStringLiteral("Error"));
        EXPECT_EQ(box.text, QStringLiteral("Unable to open hyperlink:\n\n") + QString::fromUtf8(c.reason));
        EXPECT_EQ(box.icon, BoxService::Icon::Warning);
        EXPECT_EQ(box.buttons, BoxService::Buttons::Ok);
        EXPECT_FALSE(link->isVisited());
    }
    EXPECT_EQ(boxes.beeps, 5);
    EXPECT_EQ(link->textColour(), QColor(0, 0, 238));
}

TEST(LinkStaticErrorText, EveryCodeHasItsSentence)
{
    struct Case
    {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "The operating system is out\nof memory or resources."},
        {2, "The specified file was not found."},
        {3, "The specified path was not found."},
        {5, "The operating system denied\naccess to the specified file."},
        {8, "There was not enough memory to complete the operation."},
        {11, "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
        {26, "A sharing violation occurred. "},
        {27, "The filename association is\nincomplete or invalid."},
        {28, "The DDE transaction could not\nbe completed because the request timed out."},
        {29, "The DDE transaction failed."},
        {30,
         "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed."},
        {31, "There is no application associated\nwith the given filename extension."},
        {32, "The specified dynamic-link library was not found."},
        {1, "Unknown Error (1) occurred."},
        {33, "Unknown Error (33) occurred."},
        {-1, "Unknown Error (-1) occurred."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLinkStatic::OpenErrorText(c.code), QString::fromUtf8(c.text)) << c.code;
}

TEST_F(LinkStaticTest, UnattachedLabelOnlyStores)
{
    link->setText(QStringLiteral("quorvell.example.org"));
    link->SetTarget(Target);
    click();
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_EQ(link->geometry(), QRect(50, 40, 300, 60));
    EXPECT_TRUE(link->toolTip().isEmpty());
}
