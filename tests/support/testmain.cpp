// Test entry point shared by every suite. Each test works in a sandbox of
// its own: the profile store (QSettings, and XDG_CONFIG_HOME for the
// programs a test starts) and the temporary directory (TMPDIR) point into a
// fresh directory for every test, inside one directory per process that is
// removed at exit. So tests may run in any order, in one process or in
// many, and never touch the developer's settings. Widget suites get a
// QApplication.
#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef QUORVELL_WIDGET_TESTS
#include <QApplication>
#endif
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// Points the profile store and the temporary directory at new, empty
// directories; returns false when they cannot be made.
bool enterSandbox(const QString& root)
{
    const QString config = root + QStringLiteral("/config");
    const QString temp = root + QStringLiteral("/tmp");
    if (!QDir().mkpath(config) || !QDir().mkpath(temp))
        return false;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("TMPDIR", QFile::encodeName(temp));
    // QSettings takes its directory from XDG_CONFIG_HOME only once per
    // process; later tests need it told.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    return true;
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
    QTemporaryDir sandbox;
    if (!sandbox.isValid() || !enterSandbox(sandbox.filePath(QStringLiteral("process"))))
        return 2;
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
    ::testing::UnitTest::GetInstance()->listeners().Append(new SandboxPerTest(sandbox.path()));
    return RUN_ALL_TESTS();
}
