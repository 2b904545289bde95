// The job session with its worker on a scripted line (the board played
// in-process, on every system): what the worker says reaches the session's
// signals as the same text.
#include "job/jobsession.h"

#include "engine/protocol/stages.h"
#include "scriptedboard.h"

#include "support/testfiles.h"
#include "support/eventloop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr unsigned BoardPort = 7;

// A host-side error names a path with letters outside ASCII: the status and
// the job's result carry it character for character, on Windows as on
// Linux (the worker's text crosses the threads as UTF-8 and is read as
// UTF-8, never in the system's 8-bit code page).
TEST(JobSessionLine, AHostErrorNamesANonAsciiPathCharacterForCharacter)
{
    QTemporaryDir files;
    const QString folder = files.filePath(QStringLiteral("full-\u00FC"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The compressed image is gone when the worker opens it.
    const QString image = folder + QStringLiteral("/dump-\u00E9\u03A9.bin");
    const QString expected =
        QStringLiteral("The compressed image cannot be read. %1 was not found.").arg(shownPath(image));

    ScriptedBoard board(BoardPort);
    JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
    session.setLineFactory(board.hostLine());
    QStringList statuses;
    QList<JobResult> results;
    QStringList boxes;
    QObject::connect(&session, &JobSession::statusChanged,
                     [&](const QString& text, char stage) { statuses << QString(QChar(stage)) + text; });
    QObject::connect(&session, &JobSession::ended, [&](const JobResult& result) { results << result; });
    QObject::connect(&session, &JobSession::boxRequested,
                     [&](const QString&, const QString& text, BoxService::Icon) { boxes << text; });
    bool opened = false;
    QObject::connect(&session, &JobSession::portOpened,
                     [&](bool isOpen, const QString&) { opened = isOpen; });

    session.shared().setPackedImagePath(image);
    session.shared().setImageState(ImageState::Ready);
    TargetParams params;
    params.workMode = std::uint8_t(WorkMode::Download);
    params.xtalKHz = 27000;
    session.openPort(params, 5, BoardPort);
    ASSERT_TRUE(ProcessEventsUntil([&] { return opened; }));
    session.armFirstStage(WorkMode::Download);

    // The board asks for the image's length.
    board.write(QByteArray("\xFE\x63\x44\xFF", 4));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !results.isEmpty() && !boxes.isEmpty(); }))
        << statuses.join('\n').toStdString();
    // Compared as UTF-8, so that a failure shows the characters. (The
    // session reads a status text when it handles the report, so the 'D'
    // before may already show the error's text.)
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.filter(QRegularExpression(QStringLiteral("^E"))).join('\n').toStdString(),
              (QLatin1Char(Stage::HostErrorLetter) + expected).toStdString());
    EXPECT_EQ(statuses.last().toStdString(), (QLatin1Char(Stage::HostErrorLetter) + expected).toStdString());
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.front().kind, JobResultKind::Failed);
    EXPECT_EQ(results.front().text.toStdString(), expected.toStdString());
    EXPECT_EQ(results.front().stage, Stage::HostErrorLetter);
    EXPECT_EQ(boxes.join('\n').toStdString(), expected.toStdString());
    EXPECT_FALSE(board.hostHasLineOpen());
}

} // namespace
