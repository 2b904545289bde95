// Stations one after another on one job session, as the window runs its
// jobs: the window's session outlives every station, and a station that has
// ended may still be going (its deletion deferred) when the next has begun.

#include "job/jobsession.h"
#include "platform/portdirectory.h"
#include "sim/simboard.h"
#include "station/station.h"

#include "support/testfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr unsigned BoardPort = 31;

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class SharedSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SimOptions options;
        options.flashPath = path(QStringLiteral("flash.bin")).toStdString();
        options.fast = true;
        options.initTimeMs = 20;
        options.signIntervalMs = 20;
        options.settleMs = 100;
        m_board = std::make_unique<SimBoard>(options);
        std::string error;
        ASSERT_TRUE(m_board->start(&error)) << error;
        PortDirectory::registerPort(BoardPort, QString::fromStdString(m_board->devicePath()));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        writeTestFile(path(name), bytes);
        return path(name);
    }

    // A download of the Logo section through COM BoardPort.
    JobPlan downloadPlan(const QString& file) const
    {
        JobPlan plan;
        plan.mode = WorkMode::Download;
        plan.section = {QStringLiteral("Logo"), 0x00130000, 0x00008000};
        plan.params.xtalKHz = 27000;
        plan.params.workMode = std::uint8_t(WorkMode::Download);
        plan.params.sectionStart = plan.section.start;
        plan.params.sectionSize = plan.section.size;
        plan.initTimeMs = 20;
        plan.file = file;
        plan.checkedLength = QFile(file).size();
        PortPlan port;
        port.portNumber = BoardPort;
        port.portName = port.label = QStringLiteral("COM%1").arg(BoardPort);
        port.device = QString::fromStdString(m_board->devicePath());
        port.file = file;
        plan.ports.push_back(port);
        return plan;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimBoard> m_board;
};

TEST_F(SharedSession, AStationThatGoesLateTakesOnlyItsOwnFiles)
{
    JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
    const QString first = writeFile(QStringLiteral("first.bin"), patternBytes(3000, 1));
    const QString second = writeFile(QStringLiteral("second.bin"), patternBytes(5000, 2));
    const QString work = path(QStringLiteral("work/"));

    auto earlier = std::make_unique<Station>(downloadPlan(first), work + QStringLiteral("1/"), &session);
    earlier->start();
    ASSERT_TRUE(processEventsUntil([&] { return earlier->hasEnded(); }));
    ASSERT_TRUE(earlier->port(0).lastOutcome().completed());

    // The next station has its image when the one before goes.
    Station next(downloadPlan(second), work + QStringLiteral("2/"), &session);
    bool imageReady = false;
    QObject::connect(&next, &Station::imageReady, [&] { imageReady = true; });
    next.start();
    ASSERT_TRUE(processEventsUntil([&] { return imageReady; }));
    const QString image = session.shared().packedImagePath();
    earlier.reset();
    EXPECT_TRUE(QFile::exists(image)) << "the earlier station took the next one's image";

    ASSERT_TRUE(processEventsUntil([&] { return next.hasEnded(); }));
    EXPECT_TRUE(next.port(0).lastOutcome().completed())
        << next.port(0).lastOutcome().result.text.toStdString();
}

} // namespace
