#include "job/jobsession.h"

#include "engine/protocol/stages.h"
#include "platform/portdirectory.h"

#include "support/testfiles.h"
#include "support/eventloop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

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

// The worker's answer to a start, once it has come.
struct PortAnswer
{
    int count = 0;
    bool opened = false;
    QString reason;

    void connectTo(JobSession& session)
    {
        QObject::connect(&session, &JobSession::portOpened, [this](bool isOpen, const QString& why) {
            ++count;
            opened = isOpen;
            reason = why;
        });
    }
};

TEST(JobSession, FailedOpenGivesTheReasonAndTheBoxCarriesIt)
{
    JobSession session(JobSession::BoxDelivery::WorkerWaitsForClose);
    PortAnswer answer;
    answer.connectTo(session);
    QStringList boxes;
    QObject::connect(&session, &JobSession::boxRequested,
                     [&](const QString& caption, const QString& text, BoxService::Icon icon) {
                         boxes << caption + QLatin1Char('|') + text;
                         EXPECT_EQ(icon, BoxService::Icon::Warning);
                     });

    session.openPort(recordFor27MHz(), 500, MissingPort);
    ASSERT_TRUE(ProcessEventsUntil([&] { return answer.count == 1 && !boxes.isEmpty(); }));
    EXPECT_FALSE(answer.opened);
    // Linux knows no device for the number; Windows finds none behind it.
    EXPECT_TRUE(answer.reason.startsWith(QLatin1String("COM977 "))) << answer.reason.toStdString();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Error|Can't open port!\n") + answer.reason});
}

TEST(JobSession, PortNumbersOutsideTheRangeAreRefusedByTheWorker)
{
    JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
    PortAnswer answer;
    answer.connectTo(session);
    for (unsigned port : {0u, 1025u}) {
        const int before = answer.count;
        session.openPort(recordFor27MHz(), 500, port);
        ASSERT_TRUE(ProcessEventsUntil([&] { return answer.count > before; }));
        EXPECT_FALSE(answer.opened);
        EXPECT_EQ(answer.reason, QStringLiteral("COM%1 is not a port number from 1 to 1024.").arg(port));
    }
}

// The front end's thread never waits for the worker: a start returns at
// once even while the worker sleeps in a box that has not been shown yet
// (and so cannot handle the start), and the answer follows once it has been.
TEST(JobSession, AStartReturnsAtOnceWhileTheWorkerWaitsForABox)
{
    JobSession session(JobSession::BoxDelivery::WorkerWaitsForClose);
    PortAnswer answer;
    answer.connectTo(session);
    int boxes = 0;
    QObject::connect(&session, &JobSession::boxRequested, [&] { ++boxes; });

    session.openPort(recordFor27MHz(), 500, MissingPort);
    // No event processing: once the worker has answered (the reason comes
    // right before its answer), it sleeps in its box until the session's
    // thread shows it.
    QElapsedTimer waited;
    waited.start();
    while (session.shared().portOpenError().isEmpty() && waited.elapsed() < 10000)
        QThread::msleep(1);
    ASSERT_FALSE(session.shared().portOpenError().isEmpty());
    session.openPort(recordFor27MHz(), 500, MissingPort);
    EXPECT_EQ(boxes, 0) << "the start did not wait for the worker";
    EXPECT_EQ(answer.count, 0);

    ASSERT_TRUE(ProcessEventsUntil([&] { return boxes == 2; }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return answer.count == 1; }));
    EXPECT_FALSE(answer.opened) << "only the second start's answer comes";
    EXPECT_FALSE(session.isOpeningPort());
}

TEST(JobSession, EndsWhileTheWorkerWaitsForABox)
{
    auto session = std::make_unique<JobSession>(JobSession::BoxDelivery::WorkerWaitsForClose);
    session->openPort(recordFor27MHz(), 500, MissingPort);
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
    ASSERT_TRUE(ProcessEventsUntil([&] { return reported != QLatin1String("not reported"); }));
    EXPECT_EQ(reported, error);
    EXPECT_FALSE(session.isPreparingImage());
}

} // namespace
