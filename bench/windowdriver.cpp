/*
 * Works a CDownloadDlg through its widgets, found by object name, with simulated keys and clicks,
 * and answers its boxes and file dialogs itself. makeWindowApplication has to run before a
 * DrivenWindow is built; then open, choose, the clicks and runUntilJobEnds follow in that order.
 * closeAndDestroy leaves the window pointer null, so afterwards only boxTexts may still be called.
 */
#include "bench/windowdriver.h"

#include "platform/profilestore.h"

#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

namespace Bench {

namespace {

// The operator's way of choosing an entry: to the top of the list, then down.
bool chooseInList(QComboBox* list, const QString& text)
{
    // A null list and a missing text both give -1, so the caller sees one kind of failure.
    const int target = list ? list->findText(text) : -1;
    if (target < 0)
        return false;
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < target; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    // With target 3, Home and three Downs should end on row 3; Down skips disabled entries, so the
    // row reached is compared.
    return list->currentIndex() == target;
}

} // namespace

BoxService::Answer AnsweredBoxes::showBox(QWidget*, const QString& caption, const QString& text, Icon,
                                          Buttons, Answer defaultAnswer)
{
    m_texts.push_back((caption + QStringLiteral(": ") + text).toStdString());
    return defaultAnswer == Answer::No ? Answer::Yes : defaultAnswer;
}

std::unique_ptr<QApplication> makeWindowApplication(int& argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. An empty value counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(ProfileStore::OrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(ProfileStore::ApplicationName));
    return application;
}

// The services are declared ahead of m_window, so they are built before it and destroyed after it.
DrivenWindow::DrivenWindow(const QString& imagePath, const QString& program)
    : m_files(imagePath),
      m_window(std::make_unique<CDownloadDlg>(ShellServices{m_boxes, m_files, m_timers, program}))
{
}

DrivenWindow::~DrivenWindow() = default;

bool DrivenWindow::open(std::string* error)
{
    if (!m_window->OnInitDialog()) {
        *error = "the window's start-up failed";
        return false;
    }
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())) {
        *error = "the window was not shown";
        return false;
    }
    return true;
}

bool DrivenWindow::choose(const DownloadChoice& choice, std::string* error)
{
    if (!choice.chip.isEmpty())
        QTest::mouseClick(m_window->findChild<QPushButton*>("optionPanelButton"), Qt::LeftButton);
    // The chain stops at the first entry that cannot be chosen, and the lists after it stay
    // untouched.
    const bool chosen =
        chooseInList(m_window->findChild<QComboBox*>("modeList"), QStringLiteral("Download")) &&
        (choice.port.isEmpty() ||
         chooseInList(m_window->findChild<QComboBox*>("serialPortList"), choice.port)) &&
        chooseInList(m_window->findChild<QComboBox*>("sectionList"), choice.section) &&
        (choice.chip.isEmpty() || chooseInList(m_window->findChild<QComboBox*>("chipTypeList"), choice.chip));
    if (!chosen) {
        QStringList entries{QStringLiteral("Download"), choice.port,
                            QStringLiteral("section ") + choice.section, choice.chip};
        // Without a port, section All and chip TQ664 give "Download, section All or TQ664".
        // "Download" is never empty, so takeLast has an entry to take.
        entries.removeAll(QString());
        const QString last = entries.takeLast();
        *error = "the window does not offer " + entries.join(QStringLiteral(", ")).toStdString() + " or " +
                 last.toStdString();
    }
    return chosen;
}

void DrivenWindow::clickBrowse()
{
    QTest::mouseClick(m_window->findChild<QPushButton*>("browseButton"), Qt::LeftButton);
}

void DrivenWindow::clickAction()
{
    QTest::mouseClick(m_window->findChild<QPushButton*>("actionButton"), Qt::LeftButton);
}

bool DrivenWindow::runUntilJobEnds(std::chrono::milliseconds limit)
{
    QEventLoop loop;
    bool ended = false;
    // Only a change to Idle counts, so the idle state before the press does not end the wait. The
    // connection goes with loop, and so do its references to the locals.
    QObject::connect(&m_window->jobs(), &JobControl::stateChanged, &loop, [&](JobControl::State state) {
        if (state != JobControl::State::Idle)
            return;
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return ended;
}

void DrivenWindow::closeAndDestroy()
{
    m_window->close();
    m_window.reset();
}

QString DrivenWindow::statusText() const
{
    // The label holds rich text; without its markup callers can compare it with a plain string.
    QTextDocument document;
    document.setHtml(m_window->findChild<QLabel*>("statusLine")->text());
    return document.toPlainText();
}

} // namespace Bench
