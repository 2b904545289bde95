// Stations one after another on one job session, as the window runs its
// jobs: the window's session outlives every station, and a station that has
// ended may still be going (its deletion deferred) when the next has begun.

#include "tests/station/stationfixture.h"

#include "job/jobsession.h"

#include <QFile>

#include <memory>

namespace {

constexpr unsigned BoardPort = 31;

class SharedSession : public StationTest
{
};

TEST_F(SharedSession, AStationThatGoesLateTakesOnlyItsOwnFiles)
{
    startBoard(BoardPort);
    JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
    JobChoices first = choices(QStringLiteral("download"), {BoardPort});
    JobChoices second = first;
    second.file = path(QStringLiteral("second.bin"));
    writeTestFile(second.file, patternBytes(5000, 2));

    auto earlier = std::make_unique<Station>(plan(first), workDir() + QStringLiteral("1/"), &session);
    ASSERT_TRUE(runToEnd(*earlier));
    ASSERT_TRUE(earlier->port(0).lastOutcome().completed());

    // The next station has its image when the one before goes.
    Station next(plan(second), workDir() + QStringLiteral("2/"), &session);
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
