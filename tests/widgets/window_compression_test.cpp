// The best compression through the window: the configuration's
// "Compression" decides the image's member, and a value that names no
// compression refuses a download before anything starts.

#include "tests/widgets/windowfixture.h"

namespace {

class WindowCompression : public WindowTest
{
protected:
    // The quick configuration with one more [Config] line.
    static QByteArray configWith(const QByteArray& line)
    {
        return quickConfig({{"[Config]\r\n", "[Config]\r\n" + line + "\r\n"}});
    }
};

TEST_F(WindowCompression, TheConfigurationsBestCompressionLandsTheImageInTheSection)
{
    startBoard();
    ASSERT_TRUE(openWindow(configWith("Compression=best")));
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Download"));
    chooseSection(QLatin1String(MainCode.name));
    const QByteArray image = patternBytes(100000, 4);
    chooseFile(writeFile(QStringLiteral("image.bin"), image));

    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();
    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
    EXPECT_TRUE(job.bestCompression);
    EXPECT_EQ(flash(MainCode.start, MainCode.size),
              image + QByteArray(int(MainCode.size) - image.size(), '\xff'));
}

TEST_F(WindowCompression, AWrongValueRefusesADownloadButNotAnErase)
{
    startBoard();
    ASSERT_TRUE(openWindow(configWith("Compression=fast")));
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Download"));
    chooseSection(QLatin1String(Logo.name));
    chooseFile(writeFile(QStringLiteral("image.bin"), patternBytes(1000, 5)));

    clickAction();
    EXPECT_EQ(m_boxes.texts(),
              QStringList{QStringLiteral("Error|The configuration sets Compression=fast, which is not a "
                                         "compression; use best or default.")});
    EXPECT_EQ(m_boxes.boxes[0].icon, BoxService::Icon::Warning);
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    EXPECT_TRUE(list("serialPortList")->isEnabled());

    // The board's first job is the erase: the refused download never reached it.
    m_boxes.boxes.clear();
    chooseMode(QStringLiteral("Erase"));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"));
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();
    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
    EXPECT_EQ(job.mode(), SimMode::Erase);
}

} // namespace
