#include "tests/widgets/windowfixture.h"

#include "config/blockformat.h"
#include "config/configfile.h"
#include "platform/portdirectory.h"
#include "platform/profilestore.h"
#include "sim/simfaults.h"
#include "support/eventloop.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <QTextDocument>

QString ScriptedFiles::take()
{
    ++asked;
    if (paths.empty())
        return QString();
    const QString path = paths.front();
    paths.pop_front();
    return path;
}

void ManualTimers::start(Id id, int periodMs)
{
    m_active[id] = true;
    m_period[id] = periodMs;
    ++m_starts[id];
}

bool ManualTimers::fire(Id id)
{
    if (!m_active[id])
        return false;
    Q_EMIT timeout(id);
    return true;
}

void WindowTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // Every test starts with an empty profile store.
    QSettings(QLatin1String(ProfileStore::OrganizationName), QLatin1String(ProfileStore::ApplicationName))
        .clear();
}

void WindowTest::TearDown()
{
    closeWindow();
    if (m_board)
        m_board->stop();
    PortDirectory::unregisterPort(BoardPort);
    for (auto& [comNumber, board] : m_moreBoards) {
        board->stop();
        PortDirectory::unregisterPort(comNumber);
    }
}

QByteArray WindowTest::quickConfig(const std::vector<std::pair<QByteArray, QByteArray>>& replacements)
{
    QByteArray text = DefaultConfigText();
    text.replace("InitTimeMS=500", "InitTimeMS=20");
    for (const auto& [from, to] : replacements)
        text.replace(from, to);
    return text;
}

QString WindowTest::programWithConfig(const QByteArray& configText)
{
    const QByteArray program(256, 'P');
    std::string block;
    EXPECT_TRUE(
        ConfigBlock::MakeBlock(std::string_view(configText.constData(), std::size_t(configText.size())),
                               std::uint64_t(program.size()), &block));
    return writeFile(QStringLiteral("quorvell"), program + QByteArray::fromStdString(block));
}

bool WindowTest::openWindow(const QByteArray& configText)
{
    return openWindowOn(programWithConfig(configText));
}

bool WindowTest::openWindowOn(const QString& modulePath)
{
    closeWindow();
    WindowTimers* timers = &m_manualTimers;
    if (!m_useManualTimers) {
        m_realTimers = std::make_unique<QtWindowTimers>();
        timers = m_realTimers.get();
    }
    m_window =
        std::make_unique<CDownloadDlg>(ShellServices{m_boxes, m_files, *timers, modulePath, &m_opener});
    if (!m_window->OnInitDialog())
        return false;
    m_window->show();
    return QTest::qWaitForWindowExposed(m_window.get());
}

void WindowTest::closeWindow()
{
    // Destroying the window ends its worker and cleans up, as the program's
    // end does; closing through the caption is tested on its own.
    m_window.reset();
}

namespace {

// The fixture's boards: quick, and patient with a host that is slow.
SimOptions quickBoard(const QString& flashPath, const QStringList& faults)
{
    SimOptions options;
    options.flashPath = flashPath.toStdString();
    options.fast = true;
    // The quick configuration's pause before the check byte.
    options.initTimeMs = 20;
    options.signIntervalMs = 20;
    options.settleMs = 100;
    options.hostTimeoutMs = 30000;
    for (const QString& text : faults) {
        std::string error;
        const std::optional<SimFault> fault = ParseSimFault(text.toStdString(), &error);
        EXPECT_TRUE(fault) << error;
        if (fault)
            options.faults.push_back(*fault);
    }
    return options;
}

} // namespace

SimBoard& WindowTest::startBoardAt(unsigned comNumber, const QStringList& faults, int restartAfterMs)
{
    SimOptions options = quickBoard(flashOf(comNumber), faults);
    options.restartAfterMs = restartAfterMs;
    auto board = std::make_unique<SimBoard>(options);
    std::string error;
    EXPECT_TRUE(board->start(&error)) << error;
    PortDirectory::registerPort(comNumber, QString::fromStdString(board->devicePath()));
    m_moreBoards.emplace_back(comNumber, std::move(board));
    return *m_moreBoards.back().second;
}

void WindowTest::startBoard(const QStringList& faults, std::uint8_t chipCode, bool paced)
{
    SimOptions options = quickBoard(path(QStringLiteral("flash.bin")), faults);
    options.chipCode = chipCode;
    options.fast = !paced;
    m_board = std::make_unique<SimBoard>(options);
    std::string error;
    ASSERT_TRUE(m_board->start(&error)) << error;
    PortDirectory::registerPort(BoardPort, QString::fromStdString(m_board->devicePath()));
}

SimJobResult WindowTest::boardJob()
{
    const std::optional<SimJobResult> job = m_board->waitForJob(std::chrono::seconds(20));
    if (!job) {
        ADD_FAILURE() << "the board finished no job";
        return SimJobResult{};
    }
    return *job;
}

void WindowTest::chooseInList(QComboBox* list, const QString& text)
{
    ASSERT_TRUE(list);
    const int target = list->findText(text);
    ASSERT_GE(target, 0) << text.toStdString();
    // As an operator does with the keyboard: to the top, then down.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < target; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex(), target);
}

void WindowTest::chooseFile(const QString& filePath)
{
    m_files.paths.push_back(filePath);
    QTest::mouseClick(button("browseButton"), Qt::LeftButton);
}

void WindowTest::clickAction()
{
    QTest::mouseClick(button("actionButton"), Qt::LeftButton);
    // A start goes on once its image is prepared and the worker has opened
    // the port, a moment later.
    processEventsUntil([this] { return m_window->jobs().state() != JobControl::State::Starting; });
}

bool WindowTest::processEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    return ProcessEventsUntil(done, timeoutMs);
}

bool WindowTest::waitUntilIdle(int timeoutMs)
{
    return processEventsUntil([this] { return m_window->jobs().state() == JobControl::State::Idle; },
                              timeoutMs);
}

QString WindowTest::statusLine() const
{
    // The line shows rich text; what the operator reads is its plain form.
    QTextDocument document;
    document.setHtml(label("statusLine")->text());
    return document.toPlainText();
}

QString WindowTest::shownToolTip(const QString& toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

QString WindowTest::writeFile(const QString& name, const QByteArray& bytes)
{
    writeTestFile(path(name), bytes);
    return path(name);
}

QByteArray WindowTest::flash(std::uint32_t start, std::uint32_t size) const
{
    return readTestFile(path(QStringLiteral("flash.bin"))).mid(qsizetype(start), qsizetype(size));
}
