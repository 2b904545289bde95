// The Windows window running a job against a real board on a COM port: the
// board that scripts/wine-e2e.sh starts (quorvell-sim on Linux, its
// pseudo-terminal linked as a COM port of the Wine prefix and entered in the
// system's device map). QUORVELL_TEST_BOARD_PORT names the port ("COM9") and
// QUORVELL_TEST_BOARD_FLASH the board's flash file; without them the test is
// skipped.
#include "config/blockformat.h"
#include "config/configfile.h"
#include "support/recordingboxservice.h"
#include "support/testfiles.h"
#include "widgets/downloaddlg.h"
#include "widgets/filechooser.h"
#include "widgets/windowtimers.h"
#include "support/eventloop.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

class OneFile : public FileChooser
{
public:
    explicit OneFile(QString path) : m_path(std::move(path)) {}
    QString chooseFileToOpen(QWidget*) override { return m_path; }
    QString chooseFileToSave(QWidget*) override { return m_path; }

private:
    QString m_path;
};

void choose(QComboBox* list, const QString& text)
{
    ASSERT_TRUE(list);
    const int target = list->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < target; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex(), target);
}

QString plainText(const QLabel* label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

TEST(WindowOnABoard, DownloadsAnImageThroughTheComPort)
{
    const QString port = qEnvironmentVariable("QUORVELL_TEST_BOARD_PORT");
    const QString flashPath = qEnvironmentVariable("QUORVELL_TEST_BOARD_FLASH");
    if (port.isEmpty() || flashPath.isEmpty())
        GTEST_SKIP() << "no board: QUORVELL_TEST_BOARD_PORT and QUORVELL_TEST_BOARD_FLASH are not set";

    QTemporaryDir dir;
    // A configuration with a short pause after the DRAM program, carried by
    // a stand-in executable as its block.
    QByteArray config = DefaultConfigText();
    config.replace("InitTimeMS=500", "InitTimeMS=20");
    const QByteArray program(256, 'P');
    std::string block;
    ASSERT_TRUE(ConfigBlock::MakeBlock(std::string_view(config.constData(), std::size_t(config.size())),
                                       std::uint64_t(program.size()), &block));
    const QString modulePath = dir.filePath(QString::fromUtf8("Prüfplatz/quorvell.exe"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(modulePath).path()));
    writeTestFile(modulePath, program + QByteArray::fromStdString(block));
    const QByteArray image = patternBytes(0x6000, 7);
    const QString imagePath = dir.filePath(QString::fromUtf8("Logo – ünïcode.bin"));
    writeTestFile(imagePath, image);

    RecordingBoxService boxes;
    OneFile files(imagePath);
    QtWindowTimers timers;
    CDownloadDlg window(ShellServices{boxes, files, timers, modulePath});
    ASSERT_TRUE(window.OnInitDialog());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    choose(window.findChild<QComboBox*>("serialPortList"), port);
    choose(window.findChild<QComboBox*>("modeList"), QStringLiteral("Download"));
    choose(window.findChild<QComboBox*>("sectionList"), QStringLiteral("Logo"));
    QTest::mouseClick(window.findChild<QPushButton*>("browseButton"), Qt::LeftButton);
    QPushButton* action = window.findChild<QPushButton*>("actionButton");
    QTest::mouseClick(action, Qt::LeftButton);
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return action->text().startsWith(QLatin1String("Cancel ")); }, 10000))
        << "the job did not start";
    QLabel* status = window.findChild<QLabel*>("statusLine");
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return !action->text().startsWith(QLatin1String("Cancel ")); }, 60000))
        << "the job did not end; its status: " << plainText(status).toStdString();

    EXPECT_EQ(plainText(status), QStringLiteral("Mission completed"));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text.toStdString();
    EXPECT_EQ(readTestFile(flashPath).mid(0x130000, image.size()), image);
}

} // namespace
