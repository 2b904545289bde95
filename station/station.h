#pragma once

#include "station/stationplan.h"
#include "station/stationport.h"

#include <QBasicTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <thread>
#include <vector>

// A production station: one job on many ports at once, and with the loop
// on each port for one board after another. Both front ends drive it, the
// command line (a gang of --port, --loop) and the window (its gang view,
// its Repeat box), and only show what its ports report.
//
// A download's image is prepared once, off the front end's thread, and
// every port sends the same bytes: the first port's session holds it, each
// further port gets a hard link to it (a copy where the file system cannot
// link) in a working directory of its own, where its read-back lands. A
// port that fails leaves the others alone.
//
// Where the configuration gives each board its own identity, the pieces of
// every board's image are made once, off the front end's thread, once the
// image is prepared; each port then makes its boards' own images. A range
// of identities that has none left ends the station's work: the ports take
// no further board.
//
// The loop counts the boards across all ports: with a limit of N units, the
// ports that still wait for a board stop waiting once N boards have begun,
// and the run ends when those N have ended. Ports that the limit or a
// cancel stopped while they waited ran no job there; only boards count.
// Where a front end's station keeps its files, below the front end's own
// working directory.
inline constexpr char StationDirectory[] = "station/";

class Station : public QObject
{
    Q_OBJECT

public:
    // workDir: the station's own working directory, ending in '/': made
    // when the station starts (the ports' own directories below it) and
    // removed with everything in it, links never followed, when the
    // station goes.
    // session: the session that a single port runs on (the window's own,
    // which outlives the station); null: each port has a session of its own.
    Station(const JobPlan& plan, const QString& workDir, JobSession* session = nullptr,
            QObject* parent = nullptr);
    ~Station() override;

    const JobPlan& plan() const { return m_plan; }
    int portCount() const { return int(m_ports.size()); }
    StationPort& port(int index) { return *m_ports[std::size_t(index)]; }
    const StationPort& port(int index) const { return *m_ports[std::size_t(index)]; }

    // Where every port's records go (the front end's record store, which
    // outlives the station); before start(). Without one nothing is
    // recorded.
    void setRecordSink(JobRecordSink* sink);
    // Where the boards' identities come from (the plan's [Unit] settings)
    // and where their labels do (when the configuration asks for them);
    // both outlive the station; before start().
    void setIdentitySource(IdentitySource* source) { m_identities = source; }
    void setBoardLabels(BoardLabels* labels);

    // Starts the run: every port's job (its clock and record) without the
    // loop, then a download's image, prepared in the background while the
    // front end's events go on, then every port's port.
    void start();
    // Cancel, Ctrl-C: every port's job in hand ends cancelled, the waiting
    // ports stop.
    void cancel();

    bool hasEnded() const { return m_ended; }
    // How many boards have ended across all ports.
    int boardsEnded() const { return m_boardsEnded; }
    // How every job that ended here ended, port by port; a download whose
    // image could not be prepared failed, also where no port had a job yet
    // (a loop's).
    std::vector<JobResultKind> results() const;

Q_SIGNALS:
    // A download's image is prepared and every port holds it; the ports
    // begin next.
    void imageReady();
    // Every port's work is over.
    void ended();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void onImagePrepared(const QString& error);
    void failPreparation(const QString& error);
    bool shareImage(StationPort& port, QString* error);
    void makeBoardImages();
    void onBoardImagesMade(std::shared_ptr<const BoardImages> images, const QString& error);
    void beginPorts();
    void onJobStarted();
    void onJobEnded(StationPort& port);
    void onPortState();
    void stopWaitingPorts();

    JobPlan m_plan;
    QString m_workDir;
    QBasicTimer m_estimateTimer; // every port's burst estimate, ticked at once
    std::vector<std::unique_ptr<StationPort>> m_ports;
    bool m_started = false;
    bool m_ended = false;
    bool m_preparing = false;
    bool m_preparationFailed = false;
    IdentitySource* m_identities = nullptr;
    std::thread m_boardImagesMaker;
    int m_boardsRunning = 0;
    int m_boardsEnded = 0;
};
