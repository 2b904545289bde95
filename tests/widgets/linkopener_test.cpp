#include "widgets/linkopener.h"

#include "support/testfiles.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Receives the addresses that the desktop hands to a registered handler.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void handle(const QUrl& url) { urls.append(url); }
};

// The desktop refuses every address, so the web-page opener is tried.
class NoDesktopOpener : public SystemLinkOpener
{
public:
    using SystemLinkOpener::SystemLinkOpener;

protected:
    bool openThroughDesktop(const QUrl&) override { return false; }
};

// A stand-in for the system's web-page opener: a script that writes its
// arguments, one a line, into a file beside it.
class WebOpenerScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        script = dir.filePath(QStringLiteral("opener"));
        record = dir.filePath(QStringLiteral("arguments"));
        writeTestFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                                  QFile::encodeName(record) + "\"\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The arguments the script received; the start is detached, so wait
    // until it has run.
    QByteArray arguments()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return QFile::exists(record); }, 10000)) << "the opener ran";
        return readTestFile(record);
    }

    QTemporaryDir dir;
    QString script;
    QString record;
};

} // namespace

TEST(LinkOpener, DesktopOpensTheAddressFirst)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("quorvell-test"), &recorder, "handle");
    SystemLinkOpener opener(QStringLiteral("/nonexistent/opener"));
    EXPECT_EQ(opener.open(QStringLiteral("quorvell-test://board/7")), LinkOpenCode::Opened);
    QDesktopServices::unsetUrlHandler(QStringLiteral("quorvell-test"));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.front(), QUrl(QStringLiteral("quorvell-test://board/7")));
}

TEST_F(WebOpenerScript, StartsTheWebPageOpenerWhenTheDesktopCannot)
{
    NoDesktopOpener opener(script);
    EXPECT_EQ(opener.open(QStringLiteral("https://quorvell.example.org/a b?x=1&y=2")), LinkOpenCode::Opened);
    EXPECT_EQ(arguments(), QByteArray("https://quorvell.example.org/a%20b?x=1&y=2\n"));
}

TEST_F(WebOpenerScript, AddressWithoutSchemeIsAWebAddress)
{
    NoDesktopOpener opener(script);
    EXPECT_EQ(opener.open(QStringLiteral("quorvell.example.org")), LinkOpenCode::Opened);
    EXPECT_EQ(arguments(), QByteArray("http://quorvell.example.org\n"));
}

TEST_F(WebOpenerScript, ShellCharactersReachTheOpenerAsOneArgument)
{
    NoDesktopOpener opener(script);
    EXPECT_EQ(opener.open(QStringLiteral("https://quorvell.example.org/;touch${IFS}x`id`")),
              LinkOpenCode::Opened);
    const QByteArray received = arguments();
    EXPECT_EQ(received.count('\n'), 1) << received.constData();
    EXPECT_TRUE(received.startsWith("https://quorvell.example.org/;touch")) << received.constData();
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("x"))));
}

TEST_F(WebOpenerScript, FailuresOfTheFallbackGetTheirCodes)
{
    const QString notExecutable = dir.filePath(QStringLiteral("plain"));
    writeTestFile(notExecutable, "#!/bin/sh\n");
    const QString badFormat = dir.filePath(QStringLiteral("garbage"));
    writeTestFile(badFormat, QByteArrayLiteral("\x01\x02\x03\x04 not a program"));
    QFile::setPermissions(badFormat, QFile::ReadOwner | QFile::ExeOwner);

    struct Case
    {
        QString program;
        int code;
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("missing")), LinkOpenCode::NoAssociation},
        {QStringLiteral("quorvell-no-such-opener"), LinkOpenCode::NoAssociation},
        {notExecutable, LinkOpenCode::AccessDenied},
        {dir.path(), LinkOpenCode::AccessDenied},
        {badFormat, LinkOpenCode::BadFormat},
    };
    for (const Case& c : cases) {
        NoDesktopOpener opener(c.program);
        EXPECT_EQ(opener.open(QStringLiteral("https://quorvell.example.org/")), c.code)
            << c.program.toStdString();
    }
}

TEST(LinkOpener, EmptyAddressIsNotFound)
{
    NoDesktopOpener opener(QStringLiteral("/nonexistent/opener"));
    EXPECT_EQ(opener.open(QString()), LinkOpenCode::FileNotFound);
    EXPECT_EQ(opener.open(QStringLiteral("  ")), LinkOpenCode::FileNotFound);
}

TEST(LinkOpener, ErrorNumbersMapOntoTheNearestCodes)
{
    struct Case
    {
        int errorNumber;
        int code;
    };
    const Case cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},  {ELOOP, 3},        {EACCES, 5}, {EPERM, 5},
        {ENOMEM, 8},   {ENOEXEC, 11}, {ETXTBSY, 26},     {EAGAIN, 0}, {EMFILE, 0},
        {ELIBACC, 32}, {EIO, -EIO},   {EINVAL, -EINVAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkOpenCode::fromErrno(c.errorNumber), c.code) << c.errorNumber;
}

#include "linkopener_test.moc"
