#include "console/jobsession.h"

#include "engine/stages.h"
#include "platform/portdirectory.h"

#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// A COM number that no device stands behind in the test's sandbox.
constexpr unsigned MissingPort = 977;

TargetParams recordFor27MHz()
{
    TargetParams params;
    params.xtalKHz = 27000;
    return params;
}

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(JobSession, FailedOpenGivesTheReasonAndTheBoxCarriesIt)
{
    JobSession session(JobSession::BoxDelivery::WorkerWaitsForClose);
    QStringList boxes;
    QObject::connect(&session, &JobSession::boxRequested,
                     [&](const QString& caption, const QString& text, BoxService::Icon icon) {
                         boxes << caption + QLatin1Char('|') + text;
                         EXPECT_EQ(icon, BoxService::Icon::Warning);
                     });

    QString reason;
    EXPECT_FALSE(session.openPort(recordFor27MHz(), 500, MissingPort, &reason));
    // Linux knows no device for the number; Windows finds none behind it.
    EXPECT_TRUE(reason.startsWith(QLatin1String("COM977 "))) << reason.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !boxes.isEmpty(); }));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Error|Can't open port!\n") + reason});
}

TEST(JobSession, PortNumbersOutsideTheRangeAreRefusedByTheWorker)
{
    JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
    for (unsigned port : {0u, 1025u}) {
        QString reason;
        EXPECT_FALSE(session.openPort(recordFor27MHz(), 500, port, &reason));
        EXPECT_EQ(reason, QStringLiteral("COM%1 is not a port number from 1 to 1024.").arg(port));
    }
}

// The worker waits for its box to be closed, and the front end waits for
// the worker's answer to the next start: the start's wait shows the box, so
// neither waits for ever.
TEST(JobSession, StartWhileTheWorkerWaitsForABoxShowsTheBoxFirst)
{
    JobSession session(JobSession::BoxDelivery::WorkerWaitsForClose);
    int boxes = 0;
    QObject::connect(&session, &JobSession::boxRequested, [&] { ++boxes; });

    EXPECT_FALSE(session.openPort(recordFor27MHz(), 500, MissingPort));
    // No event processing in between: the first box is still waiting.
    EXPECT_EQ(boxes, 0);
    EXPECT_FALSE(session.openPort(recordFor27MHz(), 500, MissingPort));
    EXPECT_GE(boxes, 1);
    ASSERT_TRUE(processEventsUntil([&] { return boxes == 2; }));
}

TEST(JobSession, EndsWhileTheWorkerWaitsForABox)
{
    auto session = std::make_unique<JobSession>(JobSession::BoxDelivery::WorkerWaitsForClose);
    EXPECT_FALSE(session->openPort(recordFor27MHz(), 500, MissingPort));
    // The worker now sleeps in its box; the destructor must release it.
    session.reset();
    SUCCEED();
}

TEST(JobSession, AFailedBackgroundPreparationIsReportedAndReleasesTheWorker)
{
    JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
    QString reported = QStringLiteral("not reported");
    QObject::connect(&session, &JobSession::imagePrepared, [&](const QString& error) { reported = error; });

    const QString missing = QDir::temp().filePath(QStringLiteral("no-such-image.bin"));
    session.prepareImageInBackground({missing, false, QDir::temp().path() + QLatin1Char('/'), 0, 0x10000});
    QString error;
    EXPECT_EQ(session.shared().waitForImage(&error), ImageState::Failed);
    EXPECT_TRUE(error.contains(shownPath(missing))) << error.toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return reported != QLatin1String("not reported"); }));
    EXPECT_EQ(reported, error);
    EXPECT_FALSE(session.isPreparingImage());
}

} // namespace
