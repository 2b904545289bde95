#pragma once

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

struct UpdaterResult
{
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString messages; // the updater's stderr
};

// A copy of the probe (a stand-in for the tool that prints its own
// configuration) in a directory of its own, whose name holds a blank and a
// quote as an operator's folder may, and the updater as WriteUpdater writes
// it out for a hand-off.
class UpdaterFixture : public ::testing::Test
{
protected:
    static constexpr int ProbeMode = 0751;

    void SetUp() override;

    QString root() const { return m_root.path(); }
    QString appDir() const { return m_root.filePath(QStringLiteral("app dir 'one'")); }
    QString executable() const { return appDir() + QStringLiteral("/quorvell-probe"); }
    QString flashTextPath() const { return appDir() + QStringLiteral("/_tmp_flash.txt"); }
    QString startedMarker() const { return m_root.filePath(QStringLiteral("started")); }

    // A fresh copy of the probe with mode ProbeMode and no block appended.
    void resetExecutable();
    void writeFlashText(const QByteArray& text);
    QByteArray executableBytes() const;
    // What the probe at path (the executable by default) reads from itself.
    QByteArray probeConfiguration(const QString& path = QString()) const;

    // The environment of an updater run: the probe that it restarts leaves
    // startedMarker() behind.
    QProcessEnvironment updaterEnvironment() const;
    UpdaterResult runUpdater(const QStringList& arguments);
    UpdaterResult runUpdater(const QStringList& arguments, const QProcessEnvironment& environment,
                             const std::function<void()>& childSetup = {});
    void startUpdater(QProcess* process, const QStringList& arguments,
                      const QProcessEnvironment& environment);

    // The probe running from the executable until releaseProbe().
    std::unique_ptr<QProcess> startHoldingProbe();
    // Starts the updater (for a save unless arguments say otherwise) while
    // the probe holds; returns once the updater says that it waits, with its
    // messages so far.
    void startWaitingUpdater(QProcess* updater, QString* messages, const QStringList& arguments = {});
    void releaseProbe(QProcess* probe);

    // Waits for the restarted probe's report and removes it for the next
    // run; empty when none came.
    QByteArray takeRestartReport();
    // Entries of appDir() other than the executable and _tmp_flash.txt.
    QStringList strayFiles() const;

    QString m_updater;

private:
    // Collects the updater's stderr into *messages until it holds text.
    bool waitForMessage(QProcess* process, QString* messages, const QString& text);

    QTemporaryDir m_root;
};

int FileMode(const QString& path);
