#include "widgets/aboutbox.h"

#include "base/versiontext.h"
#include "fakeopener.h"
#include "support/recordingboxservice.h"
#include "widgets/aboutsettings.h"
#include "widgets/dialogtemplate.h"
#include "widgets/hottrackbutton.h"
#include "widgets/linkstatic.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString NameLine(const CAboutBox& box)
{
    auto* label = qobject_cast<QLabel*>(box.controlById(CAboutBox::IdNameLine));
    return label ? label->text() : QStringLiteral("<no name line>");
}

} // namespace

TEST(AboutBox, NameLineShowsTheVersionAfterTheTemplateText)
{
    struct Case
    {
        QString version;
        const char* firstLine;
    };
    const Case cases[] = {
        {FormatVersionText(2, 1, 2, 4), "Downloader Application V2.124"},
        {FormatVersionText(10, 2, 3, 4), "Downloader Application V10.234"},
        {FormatVersionText(1, 12, 3, 4), "Downloader Application V1.1234"},
        // Without a version the template text and the blank stay.
        {QString(), "Downloader Application "},
    };
    for (const Case& c : cases) {
        CAboutBox box(nullptr, c.version);
        const QStringList lines = NameLine(box).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << NameLine(box).toStdString();
        EXPECT_EQ(lines[0], QString::fromUtf8(c.firstLine));
        EXPECT_EQ(lines[1], QStringLiteral("Build ") + CAboutBox::BuildDate() + QLatin1Char(' ') +
                                CAboutBox::BuildTime());
    }
}

TEST(AboutBox, ThisBuildsVersionByDefault)
{
    CAboutBox box;
    EXPECT_TRUE(NameLine(box).startsWith(QStringLiteral("Downloader Application ") + GetVersionText() +
                                         QLatin1Char('\n')));
}

TEST(AboutBox, BuildLineHasTheDateAndTimeForm)
{
    const QRegularExpression form(QStringLiteral(
        "^Build (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([1-9]|[12][0-9]|3[01]) [0-9]{4} "
        "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$"));
    CAboutBox box;
    const QString buildLine = NameLine(box).section(QLatin1Char('\n'), 1);
    EXPECT_TRUE(form.match(buildLine).hasMatch()) << buildLine.toStdString();
    EXPECT_EQ(CAboutBox::ComposeNameLine(QStringLiteral("Downloader Application"), QStringLiteral("V2.124"),
                                         QStringLiteral("Aug 15 2011"), QStringLiteral("10:20:06")),
              QStringLiteral("Downloader Application V2.124\nBuild Aug 15 2011 10:20:06"));
}

TEST(AboutBox, ShowsTheTemplateAndTheMakersTexts)
{
    CAboutBox box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Downloader"));
    const char* const names[6] = {"labelMakerLine1", "labelContact",      "labelTelephone",
                                  "labelFax",        "labelOrganisation", "labelEmail"};
    for (int i = 0; i < 6; ++i) {
        auto* label = box.findChild<QLabel*>(QLatin1String(names[i]));
        ASSERT_NE(label, nullptr) << names[i];
        EXPECT_EQ(label->text(), QString::fromUtf8(AboutMakerLines[i])) << names[i];
    }
    EXPECT_EQ(box.controlById(CAboutBox::IdEmail), box.findChild<QLabel*>(QStringLiteral("labelEmail")));
    auto* platforms = box.findChild<QLabel*>(QStringLiteral("labelPlatforms"));
    ASSERT_NE(platforms, nullptr);
    EXPECT_EQ(platforms->text(), QStringLiteral("For Windows98, 2000, NT and XP."));
    auto* icon = box.findChild<QLabel*>(QStringLiteral("iconApplication"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
}

TEST(AboutBox, FixedSizeAndGeometryFromDialogUnitsOfItsFont)
{
    CAboutBox box;
    const DialogBaseUnits base = DialogBaseUnitsOf(box.font());
    const QSize size(HorizontalDialogUnitsToPixels(240, base), VerticalDialogUnitsToPixels(134, base));
    EXPECT_EQ(box.minimumSize(), size);
    EXPECT_EQ(box.maximumSize(), size);
    EXPECT_EQ(box.controlById(CAboutBox::IdOk)->geometry(),
              DialogUnitsToPixels(QRect(183, 111, 50, 16), base));
    EXPECT_EQ(box.controlById(CAboutBox::IdNameLine)->geometry(),
              DialogUnitsToPixels(QRect(40, 6, 193, 16), base));
}

TEST(AboutBox, LinkShowsTheWebAddressAndOpensTheTarget)
{
    CAboutBox box;
    auto* link = qobject_cast<CLinkStatic*>(box.controlById(CAboutBox::IdWebAddress));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isAttached());
    EXPECT_EQ(link->text(), QString::fromUtf8(AboutWebAddress));
    EXPECT_EQ(link->target(), QString::fromUtf8(AboutLinkTarget));
    EXPECT_EQ(link->toolTip(), QString::fromUtf8(AboutLinkTarget));

    FakeOpener opener;
    RecordingBoxService boxes;
    link->setOpener(&opener);
    link->setBoxService(&boxes);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(opener.opened, QStringList{QString::fromUtf8(AboutLinkTarget)});
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(box.isVisible()) << "the dialog stays open";
}

TEST(AboutBox, OkIsTheFocusedDefaultHoverButtonAndEndsTheDialog)
{
    CAboutBox box;
    auto* ok = qobject_cast<CHotTrackButton*>(box.controlById(CAboutBox::IdOk));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("&OK"));
    EXPECT_TRUE(ok->isDefault());
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    EXPECT_TRUE(ok->hasFocus());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST(AboutBox, EscapeEndsTheDialog)
{
    CAboutBox box;
    box.show();
    box.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_FALSE(box.isVisible());
}
