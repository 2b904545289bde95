// Test entry point shared by every suite. Each test process works in a
// sandbox of its own: the profile store (QSettings follows
// XDG_CONFIG_HOME) and the temporary directory (TMPDIR) point into a fresh
// directory that is removed at exit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 2;
    const QString config = sandbox.filePath(QStringLiteral("config"));
    const QString temp = sandbox.filePath(QStringLiteral("tmp"));
    QDir().mkpath(config);
    QDir().mkpath(temp);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("TMPDIR", QFile::encodeName(temp));
    qputenv("QUORVELL_TEST_SANDBOX", QFile::encodeName(sandbox.path()));

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
