// Test entry point shared by every suite. Each test works in a sandbox of
// its own: the profile store (see profilesandbox.h) and the temporary
// directory (TMPDIR, and TMP and TEMP on Windows) point into a fresh
// directory for every test, inside one directory per process that is
// removed at exit. So tests may run in any order, in one process or in
// many, and never touch the developer's settings. Widget suites get a
// QApplication.
#include "support/profilesandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef QUORVELL_WIDGET_TESTS
#include <QApplication>
#endif
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Points the profile store and the temporary directory at new, empty
// directories; returns false when they cannot be made.
bool enterSandbox(const QString& root)
{
    const QString temp = root + QStringLiteral("/tmp");
    if (!QDir().mkpath(temp))
        return false;
    qputenv("TMPDIR", QFile::encodeName(temp));
    qputenv("TMP", QDir::toNativeSeparators(temp).toUtf8());
    qputenv("TEMP", QDir::toNativeSeparators(temp).toUtf8());
    return EnterProfileSandbox(root);
}

class SandboxPerTest : public ::testing::EmptyTestEventListener
{
public:
    explicit SandboxPerTest(QString root) : m_root(std::move(root)) {}

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        const QString root = m_root + QStringLiteral("/test%1").arg(++m_count);
        if (!enterSandbox(root))
            ADD_FAILURE() << "cannot create the sandbox of " << test.name() << " in " << root.toStdString();
    }

private:
    QString m_root;
    int m_count = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // A process that only waits, on every system: the test executable
    // itself, started by a test that needs another process to end.
    if (argc == 2 && std::strcmp(argv[1], SleepingProcessArgument) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }

    QTemporaryDir sandbox;
    if (!sandbox.isValid() || !enterSandbox(sandbox.filePath(QStringLiteral("process"))))
        return 2;
    qputenv("QUORVELL_TEST_SANDBOX", QFile::encodeName(sandbox.path()));

#ifdef QUORVELL_WIDGET_TESTS
    // Widget suites drive real windows, offscreen unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Pixels are compared in the same style on every system.
    QApplication::setStyle(QStringLiteral("Fusion"));
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SandboxPerTest(sandbox.path()));
    return RUN_ALL_TESTS();
}
