#pragma once

// Stations in-process, for tests: simulated boards on pseudo-terminals
// registered as COM ports, plans made by the planner from the command
// line's kind of choices on the quick configuration, a real Qt event loop
// run until the station has ended, the job record's lines, and whether a
// port is still held by a job (its lock file, or a descriptor of this
// process on the device beyond the board's own).

#include "job/jobrecordsink.h"
#include "sim/simboard.h"
#include "station/jobplanner.h"
#include "station/station.h"

#include "support/testfiles.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>

// Readable failures for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// How a test's board is built: faults in the board's command-line form
// ("error:N#2", "stall@dump:5000"); after each job it restarts as the next
// board restartAfterMs later, or waits for a reset that never comes; paced,
// every byte takes its time on the line, so that a job lasts.
struct BoardSetup
{
    QStringList faults = {};
    int restartAfterMs = 0;
    bool waitForReset = false;
    bool paced = false;
};

// A record sink that appends each record as a JSON line to one file.
class JsonLinesSink : public JobRecordSink
{
public:
    explicit JsonLinesSink(QString path) : m_path(std::move(path)) {}
    bool store(const JobRecord& record, QString* error) override
    {
        return AppendJobRecord(m_path, record, error);
    }

private:
    QString m_path;
};

class StationTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A board registered as COM com; a board started again on the same
    // number takes its place (the adapter that comes back).
    SimBoard& startBoard(unsigned com, const BoardSetup& setup = {});
    QString device(unsigned com) const;
    // The flash file of the latest board on COM com.
    QString flashOf(unsigned com) const;

    // The built-in configuration with a short pause after the DRAM program.
    static ConfigModel quickConfig();
    // A job of the command line's kind on the COM ports, on the Logo
    // section, each board's record in records(); a download sends image().
    JobChoices choices(const QString& mode, const QList<unsigned>& coms) const;
    JobPlan plan(const JobChoices& choices) const;
    QString workDir() const { return path(QStringLiteral("station/")); }

    // Where the station's records go: the JSON lines of records(), as the
    // command line's record store keeps a plain path.
    JobRecordSink* sink() { return &m_sink; }

    // Starts the station and runs the event loop until it has ended; false
    // after the time limit.
    bool runToEnd(Station& station, int timeoutMs = 30000);
    bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000);

    // The lines of the job record, in order.
    QList<QJsonObject> records() const;
    // Whether a job of this process still holds the board's device: the
    // port's lock file is there, or the line is open.
    bool held(unsigned com) const;
    // The port is let go for good. A worker that was answering an open when
    // the job gave it up may take the line for a moment before it handles
    // the stop; what counts is that the port is free once the worker has
    // settled, a second later.
    bool letGo(unsigned com);

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString image() const { return path(QStringLiteral("image.bin")); }
    QByteArray imageBytes() const { return readTestFile(image()); }

    QTemporaryDir m_dir;
    JsonLinesSink m_sink{m_dir.filePath(QStringLiteral("units.jsonl"))};

private:
    struct Board
    {
        std::unique_ptr<SimBoard> board;
        QString flash;
        int ownDescriptors = 0; // the board's own hold on its device
    };
    std::map<unsigned, std::vector<Board>> m_boards; // by COM number, the latest last
};

// The outcome code and the stage letter ("" when none) of a record line.
int RecordExitCode(const QJsonObject& record);
QString RecordStage(const QJsonObject& record);
