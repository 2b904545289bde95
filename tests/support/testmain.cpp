// Test entry point shared by every suite. Each test process works in a
// sandbox of its own: the profile store (QSettings follows
// XDG_CONFIG_HOME) and the temporary directory (TMPDIR) point into a fresh
// directory that is removed at exit. Widget suites get a QApplication.
#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef QUORVELL_WIDGET_TESTS
#include <QApplication>
#endif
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

#ifdef QUORVELL_WIDGET_TESTS
    // Widget suites drive real windows, offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
