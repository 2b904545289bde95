// A failed start is told by QProcess as "<call>: <the system's text>"; the
// system's number is found again in that text on every system, so that the
// operator learns why a program did not start.
#include "platform/starterror.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// QProcess's text for the start of a program that does not exist.
QString textOfAFailedStart()
{
    QTemporaryDir dir;
    QProcess process;
    process.start(dir.filePath(QStringLiteral("no-such-program")), {});
    EXPECT_FALSE(process.waitForStarted());
    return process.errorString();
}

} // namespace

TEST(StartError, AProgramThatDoesNotExistFailsToStartAsNotFound)
{
    const QString text = textOfAFailedStart();
    const int number = StartError::errorNumberOf(text);
    EXPECT_NE(number, 0) << text.toStdString();
    EXPECT_EQ(StartError::reasonOf(number), StartError::Reason::FileNotFound) << text.toStdString();
}

TEST(StartError, TheNumberIsFoundWithOrWithoutTheCallsName)
{
    const int number = StartError::errorNumberOf(textOfAFailedStart());
    ASSERT_NE(number, 0);
    EXPECT_EQ(StartError::errorNumberOf(qt_error_string(number)), number);
    EXPECT_EQ(StartError::errorNumberOf(QStringLiteral("execve: ") + qt_error_string(number)), number);
    EXPECT_EQ(StartError::errorNumberOf(QStringLiteral("No system words it this way")), 0);
    EXPECT_EQ(StartError::errorNumberOf(QStringLiteral("execve: No system words it this way")), 0);
}
