/*
 * Gives station tests their surroundings: simulated boards registered under COM numbers, a plan
 * made from a few choices, and an event loop that runs until a condition holds or time is up. A
 * test starts its boards first, then builds and starts a station, and afterwards reads flash files
 * and job records from the test's directory. The boards started under one number are kept in
 * order, and the last one stands for the port when its device, flash or hold is asked for.
 */
#include "tests/station/stationfixture.h"

#include "config/configfile.h"
#include "platform/portclaim.h"
#include "platform/portdirectory.h"
#include "sim/simfaults.h"
#include "support/eventloop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

// The descriptors of this process that lead to device.
int descriptorsOf(const QString& device)
{
    int count = 0;
    // The links under /proc/self/fd name the resolved path, so a device given through a symbolic
    // link must be resolved before comparing.
    const QString target = QFileInfo(device).canonicalFilePath();
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
        if (entry.symLinkTarget() == target)
            ++count;
    }
    return count;
}

} // namespace

void StationTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    writeTestFile(image(), patternBytes(20000, 7));
}

void StationTest::TearDown()
{
    // Boards replaced by a later one under the same number are still kept here, so each is stopped
    // before the number is unregistered.
    for (auto& [com, boards] : m_boards) {
        for (Board& board : boards)
            board.board->stop();
        PortDirectory::unregisterPort(com);
    }
}

SimBoard& StationTest::startBoard(unsigned com, const BoardSetup& setup)
{
    // A number can be started again: the second board on COM131 finds one entry and gets
    // flash-COM131-2.bin, leaving the first board's flash untouched.
    std::vector<Board>& boards = m_boards[com];
    // Each board keeps its flash in a file of its own.
    const QString flash =
        path(boards.empty() ? QStringLiteral("flash-COM%1.bin").arg(com)
                            : QStringLiteral("flash-COM%1-%2.bin").arg(com).arg(boards.size() + 1));
    SimOptions options;
    options.flashPath = flash.toStdString();
    options.fast = !setup.paced;
    // The quick configuration's pause before the check byte.
    options.initTimeMs = 20;
    options.signIntervalMs = 20;
    options.settleMs = 100;
    options.hostTimeoutMs = 30000;
    options.restartAfterMs = setup.restartAfterMs;
    options.waitForReset = setup.waitForReset;
    for (const QString& text : setup.faults) {
        std::string error;
        const std::optional<SimFault> fault = ParseSimFault(text.toStdString(), &error);
        // A fault text that doesn't parse fails the test but is skipped, since a function
        // returning a reference can't use ASSERT_TRUE.
        EXPECT_TRUE(fault) << error;
        if (fault)
            options.faults.push_back(*fault);
    }
    Board board{std::make_unique<SimBoard>(options), flash, 0};
    std::string error;
    EXPECT_TRUE(board.board->start(&error)) << error;
    const QString device = QString::fromStdString(board.board->devicePath());
    // Counted once the board runs and before the port is registered, so this is the baseline that
    // held() measures against.
    board.ownDescriptors = descriptorsOf(device);
    PortDirectory::registerPort(com, device);
    boards.push_back(std::move(board));
    // The reference stays valid when the vector grows, because the board itself lives behind a
    // unique_ptr.
    return *boards.back().board;
}

QString StationTest::device(unsigned com) const
{
    const auto found = m_boards.find(com);
    return found == m_boards.end() ? QString()
                                   : QString::fromStdString(found->second.back().board->devicePath());
}

QString StationTest::flashOf(unsigned com) const
{
    const auto found = m_boards.find(com);
    return found == m_boards.end() ? QString() : found->second.back().flash;
}

ConfigModel StationTest::quickConfig()
{
    QByteArray text = DefaultConfigText();
    // Must match the default text exactly; otherwise nothing is replaced and the slower pause
    // stays, without an error.
    text.replace("InitTimeMS=500", "InitTimeMS=20");
    return ConfigModel(IniFile(text));
}

JobChoices StationTest::choices(const QString& mode, const QList<unsigned>& coms) const
{
    JobChoices choices;
    choices.face = PlanFace::CommandLine;
    for (unsigned com : coms)
        choices.ports << QStringLiteral("COM%1").arg(com);
    choices.mode = mode;
    choices.section = QStringLiteral("Logo");
    choices.file = mode == QLatin1String("download") ? image() : QString();
    choices.recordPath = path(QStringLiteral("units.jsonl"));
    return choices;
}

JobPlan StationTest::plan(const JobChoices& choices) const
{
    QString error;
    const std::optional<JobPlan> plan = PlanJob(choices, quickConfig(), &error);
    EXPECT_TRUE(plan) << error.toStdString();
    // A refused plan has already failed the test; the empty plan only lets the caller go on.
    return plan.value_or(JobPlan());
}

bool StationTest::runToEnd(Station& station, int timeoutMs)
{
    station.start();
    return processEventsUntil([&] { return station.hasEnded(); }, timeoutMs);
}

bool StationTest::processEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    return ProcessEventsUntil(done, timeoutMs);
}

QList<QJsonObject> StationTest::records() const
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : readTestFile(path(QStringLiteral("units.jsonl"))).split('\n')) {
        // A newline after the last record leaves an empty piece, which is no record.
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

bool StationTest::held(unsigned com) const
{
    const auto found = m_boards.find(com);
    if (found == m_boards.end())
        return false;
    const Board& board = found->second.back();
    const QString device = QString::fromStdString(board.board->devicePath());
    // Either sign is enough: a lock file, or more descriptors than the baseline, such as 2 where
    // the board alone had 1.
    return QFile::exists(PortClaim::lockFilePath(device)) || descriptorsOf(device) > board.ownDescriptors;
}

bool StationTest::letGo(unsigned com)
{
    // The condition is never true, so events run for the full second before the port is judged.
    processEventsUntil([] { return false; }, 1000);
    return processEventsUntil([&] { return !held(com); }, 3000);
}

int RecordExitCode(const QJsonObject& record)
{
    // A missing code reads as -1, so it can't pass for the 0 of a completed job.
    return record.value(QLatin1String("outcome")).toObject().value(QLatin1String("exitCode")).toInt(-1);
}

QString RecordStage(const QJsonObject& record)
{
    return record.value(QLatin1String("outcome")).toObject().value(QLatin1String("stage")).toString();
}
