// The window as a screen reader meets it: every control the operator reaches
// with the keyboard has a name that can be spoken, read through Qt's
// accessibility interfaces as an assistive technology reads them.

#include "tests/widgets/identityconfig.h"
#include "tests/widgets/windowfixture.h"

#include "widgets/passfailmark.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QCheckBox>
#include <QRegularExpression>
#include <QTest>

namespace {

QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// What a reader says a control is: the text of the label that labels it
// (how a list is named on Linux, where its name is its current entry), else
// its name.
QString spokenName(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (!face)
        return QString();
    for (const auto& [label, relation] : face->relations(QAccessible::Label)) {
        (void)relation;
        QString text = label->text(QAccessible::Name);
        if (text.endsWith(QLatin1Char(':')))
            text.chop(1);
        return text;
    }
    return face->text(QAccessible::Name);
}

QVariant accessibleValue(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QAccessibleValueInterface* value = face ? face->valueInterface() : nullptr;
    return value ? value->currentValue() : QVariant();
}

// A name made of punctuation alone ("...", "<<") says nothing when spoken.
bool speakable(const QString& name)
{
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    return name.contains(letter);
}

class WindowAccessibility : public WindowTest
{
protected:
    // Every control of the window that the Tab key reaches.
    QList<QWidget*> keyboardControls() const
    {
        QList<QWidget*> controls;
        for (QWidget* widget : m_window->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(m_window.get()) &&
                !widget->objectName().startsWith(QLatin1String("qt_")))
                controls << widget;
        }
        return controls;
    }

    void expectEveryControlSpeakable()
    {
        const QList<QWidget*> controls = keyboardControls();
        ASSERT_FALSE(controls.isEmpty());
        for (QWidget* control : controls)
            EXPECT_TRUE(speakable(spokenName(control)))
                << control->objectName().toStdString() << " is called \"" << spokenName(control).toStdString()
                << "\"";
    }
};

TEST_F(WindowAccessibility, EveryKeyboardControlHasASpokenName)
{
    ASSERT_TRUE(openWindow());
    expectEveryControlSpeakable();

    struct Case
    {
        const char* objectName;
        const char* name;
    };
    const Case cases[] = {
        {"serialPortList", "Serial Port"}, {"modeList", "Mode"},
        {"sectionList", "Section"},        {"fileEdit", "File"},
        {"browseButton", "Choose file"},   {"chipTypeList", "Chip Type"},
        {"memSizeList", "Memory Size"},    {"flashIfList", "Flash If"},
        {"repeatBox", "Repeat"},
    };
    for (const Case& c : cases) {
        QWidget* control = m_window->findChild<QWidget*>(QLatin1String(c.objectName));
        ASSERT_TRUE(control) << c.objectName;
        EXPECT_EQ(spokenName(control), QLatin1String(c.name)) << c.objectName;
    }
}

TEST_F(WindowAccessibility, TheOptionButtonSaysWhetherItShowsOrHidesTheOptions)
{
    ASSERT_TRUE(openWindow());
    QPushButton* toggle = button("optionPanelButton");
    EXPECT_EQ(toggle->text(), QStringLiteral(">>"));
    EXPECT_EQ(accessibleName(toggle), QStringLiteral("Show the target options"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), QStringLiteral("<<"));
    EXPECT_EQ(accessibleName(toggle), QStringLiteral("Hide the target options"));
    // The panel's lists are reachable now, and named too.
    expectEveryControlSpeakable();
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(accessibleName(toggle), QStringLiteral("Show the target options"));
}

TEST_F(WindowAccessibility, TheBarsAreNamedByTheirCaptionsAndGiveTheirValues)
{
    startBoard();
    ASSERT_TRUE(openWindow());
    EXPECT_EQ(accessibleName(bar("subProgressBar")), QStringLiteral("Sub progress"));
    EXPECT_EQ(accessibleName(bar("mainProgressBar")), QStringLiteral("Main progress"));
    chooseInList(list("serialPortList"), QStringLiteral("COM7"));
    chooseMode(QStringLiteral("Erase"));
    chooseSection(QLatin1String(Logo.name));
    clickAction();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(accessibleValue(bar("mainProgressBar")).toInt(), 100);
    EXPECT_EQ(accessibleValue(bar("subProgressBar")).toInt(), bar("subProgressBar")->value());
}

TEST_F(WindowAccessibility, RepeatIsOffWhileTheModeIsDump)
{
    ASSERT_TRUE(openWindow());
    auto* repeat = m_window->findChild<QCheckBox*>(QStringLiteral("repeatBox"));
    ASSERT_TRUE(repeat);
    QTest::mouseClick(repeat, Qt::LeftButton);
    ASSERT_TRUE(repeat->isChecked());
    chooseMode(QStringLiteral("Dump"));
    EXPECT_FALSE(repeat->isEnabled());
    EXPECT_FALSE(repeat->isChecked()) << "a dump of board after board would write over the last board's file";
    chooseMode(QStringLiteral("Erase"));
    EXPECT_TRUE(repeat->isEnabled());
}

TEST_F(WindowAccessibility, AGangsMarksAreSpokenAsTheirWords)
{
    ASSERT_TRUE(openWindow(quickConfig({{"[Config]", "[Config]\r\nGangPorts=COM21,COM22"}})));
    expectEveryControlSpeakable();
    auto* mark = m_window->findChild<PassFailMark*>(QStringLiteral("gangMark0"));
    ASSERT_TRUE(mark);
    EXPECT_EQ(accessibleName(mark), QStringLiteral("No result"));
    const std::pair<PassFailMark::Mark, const char*> words[] = {{PassFailMark::Mark::Passed, "Pass"},
                                                                {PassFailMark::Mark::Failed, "Fail"},
                                                                {PassFailMark::Mark::Busy, "Busy"},
                                                                {PassFailMark::Mark::Gone, "Gone"}};
    for (const auto& [state, word] : words) {
        mark->setMark(state);
        EXPECT_EQ(accessibleName(mark), QLatin1String(word));
    }
}

// Where the configuration asks for each board's label, the label fields
// are named too: the single port's by its caption, a gang's by their ports.
TEST_F(WindowAccessibility, TheLabelFieldsAreNamedForTheirBoards)
{
    ASSERT_TRUE(openWindow(identityConfig("")));
    expectEveryControlSpeakable();
    QWidget* single = m_window->findChild<QWidget*>(QStringLiteral("boardLabel"));
    ASSERT_TRUE(single);
    EXPECT_EQ(spokenName(single), QStringLiteral("Label"));
    EXPECT_EQ(accessibleName(single), QStringLiteral("Board label"));

    ASSERT_TRUE(openWindow(identityConfig("GangPorts=COM21,COM22")));
    expectEveryControlSpeakable();
    for (int row : {0, 1}) {
        QWidget* field = m_window->findChild<QWidget*>(QStringLiteral("gangLabel%1").arg(row));
        ASSERT_TRUE(field) << row;
        EXPECT_EQ(spokenName(field), QStringLiteral("Label of the next board on COM2%1").arg(row + 1));
    }
}

} // namespace
