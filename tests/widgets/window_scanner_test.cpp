// A barcode scanner at the window, as an X desktop delivers it: the labels
// are typed by the X server's test extension (XTEST, through xdotool) into
// the real window on a virtual X desktop (run-on-xvfb.sh), a fast burst of
// characters ending in Enter, one label per board. With StartOnScan and
// Repeat each scan lets the next board be flashed, and each board is
// recorded with its label and an identity of its own.

#include "tests/widgets/identityconfig.h"
#include "tests/widgets/windowfixture.h"

#include "records/sqlconnection.h"
#include "tests/records/recordsamples.h"
#include "widgets/labelfields.h"

#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

namespace {

class WindowScanner : public WindowTest
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("QUORVELL_NO_X_DESKTOP"))
            GTEST_SKIP() << qgetenv("QUORVELL_NO_X_DESKTOP").toStdString();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "not on an X desktop (run it through tests/widgets/run-on-xvfb.sh)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool (Debian's xdotool) is not installed, so nothing can type through XTEST";
        WindowTest::SetUp();
    }

    // Types text and Enter through XTEST into whatever has the X input
    // focus, while the window's events go on.
    bool scanThroughX(const QString& text)
    {
        for (const QStringList& arguments :
             {QStringList{"type", "--delay", "8", text}, QStringList{"key", "Return"}}) {
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"), arguments);
            if (!xdotool.waitForStarted() ||
                !processEventsUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 10000) ||
                xdotool.exitCode() != 0)
                return false;
        }
        return true;
    }

    QString tally() const { return label("stationTally")->text(); }
};

TEST_F(WindowScanner, EachLabelScannedIntoTheWindowFlashesItsOwnBoard)
{
    startBoardAt(31, {}, 150);
    ASSERT_TRUE(openWindow(identityConfig("", "StartOnScan=1\r\n")));
    chooseInList(list("serialPortList"), QStringLiteral("COM31"));
    chooseMode(QStringLiteral("Download"));
    chooseSection(QLatin1String(Logo.name));
    chooseFile(writeFile(QStringLiteral("image.bin"), patternBytes(20000, 8)));
    QTest::mouseClick(m_window->findChild<QCheckBox*>(QStringLiteral("repeatBox")), Qt::LeftButton);
    auto* field = m_window->findChild<LabelField*>(QStringLiteral("boardLabel"));
    ASSERT_TRUE(field);
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    field->setFocus();
    ASSERT_TRUE(processEventsUntil([field] { return field->hasFocus(); }, 5000));

    const QStringList labels{"L101", "L102", "L103"};
    for (int board = 0; board < labels.size(); ++board) {
        SCOPED_TRACE(labels[board].toStdString());
        ASSERT_TRUE(scanThroughX(labels[board]));
        ASSERT_TRUE(processEventsUntil([&] {
            return tally() == QStringLiteral("Boards: %1 passed \u00b7 0 failed").arg(board + 1);
        })) << tally().toStdString()
            << " " << m_boxes.texts().join('\n').toStdString();
    }
    clickAction();
    ASSERT_TRUE(waitUntilIdle());

    SqlConnection connection;
    QString error;
    ASSERT_TRUE(connection.openSqlite(path(QStringLiteral("station.db")), &error)) << error.toStdString();
    const std::vector<QVariantMap> rows = rowsOf(
        connection.db(), QStringLiteral("SELECT label, serial FROM units WHERE exit_code = 0 ORDER BY id"));
    ASSERT_EQ(rows.size(), 3u);
    QSet<QString> serials;
    for (int board = 0; board < 3; ++board) {
        EXPECT_EQ(rows[std::size_t(board)].value("label").toString(), labels[board]);
        serials.insert(rows[std::size_t(board)].value("serial").toString());
    }
    EXPECT_EQ(serials.size(), 3);
    EXPECT_EQ(readTestFile(flashOf(31)).mid(IdentitySerialAddress, 8),
              rows[2].value("serial").toString().toLatin1());
}

} // namespace
