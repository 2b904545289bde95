// The window where the configuration gives each board its own identity and
// asks for its label: the scans an operator's barcode scanner types into the
// label fields (characters, then Enter), refused ones told in a box with the
// field cleared, a gang's fields filled in order, and each board flashed
// with its own serial and MAC address into the station's database.

#include "tests/widgets/identityconfig.h"
#include "tests/widgets/windowfixture.h"

#include "records/sqlconnection.h"
#include "tests/records/recordsamples.h"
#include "widgets/gangview.h"
#include "widgets/labelfields.h"

#include <QApplication>
#include <QCheckBox>
#include <QSet>
#include <QTest>

namespace {

constexpr std::uint32_t SerialAddress = IdentitySerialAddress;

class WindowLabels : public WindowTest
{
protected:
    // What a scanner types: the label's characters, then Enter.
    void scan(LabelField* field, const QString& label)
    {
        QTest::keyClicks(field, label);
        QTest::keyClick(field, Qt::Key_Return);
    }

    LabelField* singleField() const { return m_window->findChild<LabelField*>(QStringLiteral("boardLabel")); }

    void chooseDownload()
    {
        chooseMode(QStringLiteral("Download"));
        chooseSection(QLatin1String(Logo.name));
        chooseFile(writeFile(QStringLiteral("image.bin"), patternBytes(20000, 5)));
    }

    std::vector<QVariantMap> units()
    {
        SqlConnection connection;
        QString error;
        EXPECT_TRUE(connection.openSqlite(path(QStringLiteral("station.db")), &error)) << error.toStdString();
        return rowsOf(
            connection.db(),
            QStringLiteral("SELECT port_name, label, serial, mac, exit_code FROM units ORDER BY id"));
    }
};

// A gang of two: the scans fill the rows' fields in order, and Download
// flashes each board with the label of its row and an identity of its own.
TEST_F(WindowLabels, AGangsScansFillItsFieldsInOrderAndEachBoardGetsItsOwnIdentity)
{
    for (unsigned com : {21u, 22u})
        startBoardAt(com);
    ASSERT_TRUE(openWindow(identityConfig("GangPorts=COM21,COM22")));
    GangView* view = m_window->gangView();
    ASSERT_TRUE(view && view->labelField(0) && view->labelField(1));
    EXPECT_FALSE(singleField()) << "the rows have the fields";
    chooseDownload();
    QApplication::setActiveWindow(m_window.get());
    view->labelField(0)->setFocus();
    scan(view->labelField(0), QStringLiteral("L001"));
    EXPECT_TRUE(view->labelField(1)->hasFocus()) << "the next empty field takes the next scan";
    scan(view->labelField(1), QStringLiteral("L002"));
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.texts().join('\n').toStdString();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"))
        << "no StartOnScan: nothing started";

    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    const std::vector<QVariantMap> rows = units();
    ASSERT_EQ(rows.size(), 2u) << m_boxes.texts().join('\n').toStdString();
    QSet<QString> serials;
    for (const QVariantMap& row : rows) {
        const int index = row.value("port_name").toString() == QLatin1String("COM21") ? 0 : 1;
        EXPECT_EQ(row.value("label").toString(), QStringLiteral("L00%1").arg(index + 1));
        EXPECT_EQ(row.value("exit_code").toInt(), 0);
        const QString serial = row.value("serial").toString();
        serials.insert(serial);
        EXPECT_EQ(readTestFile(flashOf(21 + unsigned(index))).mid(SerialAddress, 8), serial.toLatin1());
    }
    EXPECT_EQ(serials.size(), 2);
    EXPECT_TRUE(view->labelField(0)->text().isEmpty()) << "each field is free for the next board";
    EXPECT_EQ(view->labelField(0)->placeholderText(), QLatin1String(LabelField::ScanText));
}

// Every refused scan is told in a box, and its field is cleared: a label of
// another pattern, one with a control character, one of absurd length, one
// that another port's field holds already.
TEST_F(WindowLabels, ARefusedScanIsToldInABoxAndItsFieldCleared)
{
    ASSERT_TRUE(openWindow(identityConfig("GangPorts=COM21,COM22")));
    GangView* view = m_window->gangView();
    ASSERT_TRUE(view);
    scan(view->labelField(0), QStringLiteral("L007"));
    struct Case
    {
        QString typed;
        const char* says;
    };
    const Case cases[] = {
        {QStringLiteral("X12"), "does not match the configured pattern"},
        {QStringLiteral("L0\u00071"), "control character"},
        {QString(200, QLatin1Char('L')), "at most 128"},
        {QStringLiteral("L007"), "belongs to another board"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        m_boxes.boxes.clear();
        view->labelField(1)->setText(c.typed);
        QTest::keyClick(view->labelField(1), Qt::Key_Return);
        ASSERT_EQ(m_boxes.boxes.size(), 1u);
        EXPECT_TRUE(m_boxes.boxes[0].text.contains(QLatin1String(c.says)))
            << m_boxes.texts().join('\n').toStdString();
        EXPECT_TRUE(view->labelField(1)->text().isEmpty());
    }
    EXPECT_EQ(view->labelField(0)->text(), QStringLiteral("L007")) << "the first field keeps its label";
}

// With StartOnScan, a scan starts the single port's job; a board back for
// rework gets its earlier identity again.
TEST_F(WindowLabels, AScanStartsTheJobAndABoardBackForReworkKeepsItsIdentity)
{
    startBoard();
    ASSERT_TRUE(openWindow(identityConfig("", "StartOnScan=1\r\n")));
    LabelField* field = singleField();
    ASSERT_TRUE(field);
    EXPECT_EQ(m_window->findChild<QLabel*>(QStringLiteral("boardLabelCaption"))->buddy(), field);
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseDownload();
    for (const char* label : {"L010", "L011", "L010"}) {
        SCOPED_TRACE(label);
        scan(field, QLatin1String(label));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(statusLine(), QStringLiteral("Mission completed"))
            << m_boxes.texts().join('\n').toStdString();
    }
    const std::vector<QVariantMap> rows = units();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].value("serial").toString(), QStringLiteral("QV000001"));
    EXPECT_EQ(rows[1].value("serial").toString(), QStringLiteral("QV000002"));
    EXPECT_EQ(rows[2].value("serial").toString(), QStringLiteral("QV000001")) << "L010 back for rework";
    EXPECT_EQ(rows[2].value("mac").toString(), rows[0].value("mac").toString());
    EXPECT_EQ(flash(SerialAddress, 8), QByteArray("QV000001"));
}

// A configuration whose identities cannot be handed out is refused at the
// start with a box, before any port opens: here, a record of JSON lines.
TEST_F(WindowLabels, IdentitiesWithoutADatabaseAreRefusedAtTheStart)
{
    startBoard();
    QByteArray config = identityConfig("");
    config.replace("JobRecord=station.db", "JobRecord=units.jsonl");
    ASSERT_TRUE(openWindow(config));
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseDownload();
    scan(singleField(), QStringLiteral("L001"));
    clickAction();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QLatin1String("JSON lines")))
        << m_boxes.texts().join('\n').toStdString();
    EXPECT_EQ(button("actionButton")->text(), QStringLiteral("&Download"));
    EXPECT_EQ(m_board->bytesReceived(), 0u);
}

} // namespace
