// What verify by read-back costs: a 64 KiB image of incompressible bytes
// downloaded into "Main Code" of a simulated board whose line is paced at
// 115200 baud, with the read-back on. The read-back repeats the boot stage
// (the first-stage block, the DRAM program, the run) and then brings the
// image's bytes back; it should cost no more than that boot stage plus the
// image's line time and 5 %.
//
// Everything runs in this process on the core's job session, as a front end
// drives it; the board is the simulated board on a pseudo-terminal. The
// boot stage is timed in the download itself: from the job's start to its
// first status after the run ("Check hardware infomation...").

#include "bench/benchsupport.h"
#include "bench/pacedboard.h"
#include "config/configfile.h"
#include "config/configmodel.h"
#include "engine/protocol/stages.h"
#include "job/jobsession.h"
#include "job/timeoutrules.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using Bench::Clock;
using Bench::secondsBetween;

constexpr unsigned BenchPort = 981;
constexpr std::uint32_t MainCodeStart = 0x00010000;
constexpr std::uint32_t MainCodeSize = 0x00120000;
constexpr int ImageBytes = 64 * 1024;
const QString FirstStatusAfterTheRun = QStringLiteral("Check hardware infomation...");

struct Timings
{
    Clock::time_point start;
    Clock::time_point bootDone;
    Clock::time_point verifyStart;
    Clock::time_point boardBack; // the read-back's first report of the board
    Clock::time_point verifyEnd;
    bool matched = false;
    QString detail;
    bool finished = false;
};

bool runOnce(const QString& workDir, const QString& imagePath, Timings* timings, QString* error)
{
    JobSession session(JobSession::BoxDelivery::WorkerGoesOn);
    session.setVerify(true, 60000);
    QObject::connect(&session, &JobSession::statusChanged, [&](const QString& text, char stage) {
        if (text == FirstStatusAfterTheRun && timings->bootDone == Clock::time_point())
            timings->bootDone = Clock::now();
        if (session.isVerifying() && stage != Stage::ReadBackWaitLetter &&
            timings->boardBack == Clock::time_point())
            timings->boardBack = Clock::now();
    });
    QObject::connect(&session, &JobSession::verifyStarted, [&] { timings->verifyStart = Clock::now(); });
    QObject::connect(&session, &JobSession::verifyFinished, [&](bool matches, const QString& detail) {
        timings->verifyEnd = Clock::now();
        timings->matched = matches;
        timings->detail = detail;
    });
    QObject::connect(&session, &JobSession::ended, [&] { timings->finished = true; });

    if (!session.prepareImage({imagePath, false, workDir, MainCodeStart, MainCodeSize, ImageBytes}, error))
        return false;
    TargetParams params;
    params.xtalKHz = 27000;
    params.workMode = std::uint8_t(WorkMode::Download);
    params.sectionStart = MainCodeStart;
    params.sectionSize = MainCodeSize;
    timings->start = Clock::now();
    std::optional<bool> opened;
    QObject::connect(&session, &JobSession::portOpened, [&](bool isOpen, const QString& reason) {
        opened = isOpen;
        *error = reason;
    });
    session.openPort(params, ConfigModel().initTimeMs(), BenchPort);
    while (!opened)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!*opened)
        return false;
    session.armFirstStage(WorkMode::Download);
    QElapsedTimer limit;
    limit.start();
    while (!timings->finished && limit.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!timings->finished)
        *error = QStringLiteral("the job did not end within 5 minutes");
    return timings->finished;
}

} // namespace

int main(int argc, char** argv)
{
    // The port registration goes into a profile store of this run alone.
    const Bench::Sandbox sandbox;
    if (!sandbox.enter())
        return 2;
    QCoreApplication app(argc, argv);

    const QString imagePath = sandbox.imagePath();
    if (!Bench::writeFile(imagePath, Bench::randomBytes(ImageBytes, 20261215)))
        return 2;

    Timings timings;
    QString error;
    bool ran = false;
    {
        const Bench::PacedBoard board(BenchPort, sandbox.filePath(QStringLiteral("flash.bin")));
        if (!board.error().empty()) {
            std::fprintf(stderr, "%s\n", board.error().c_str());
            return 2;
        }
        ran = runOnce(sandbox.filePath(QString()), imagePath, &timings, &error);
    }
    if (!ran || !timings.matched) {
        std::fprintf(stderr, "the verified download failed: %s\n",
                     qPrintable(error.isEmpty() ? timings.detail : error));
        return 1;
    }

    const double boot = secondsBetween(timings.start, timings.bootDone);
    const double restart = secondsBetween(timings.verifyStart, timings.boardBack);
    const double readBack = secondsBetween(timings.boardBack, timings.verifyEnd);
    const double lineTime = double(ImageBytes) / LineBytesPerSecond;
    const double download = secondsBetween(timings.start, timings.verifyStart);
    std::printf("download (boot stage, image, writing)       %8.2f s\n", download);
    std::printf("boot stage of the download                  %8.2f s\n", boot);
    std::printf("board's restart after the download          %8.2f s\n", restart);
    std::printf("read-back from the board's first answer     %8.2f s\n", readBack);
    std::printf("line time of 64 KiB                         %8.2f s\n", lineTime);
    std::printf("(read-back - boot stage) / line time        %8.4f   (goal: at most 1.05)\n",
                (readBack - boot) / lineTime);
    std::printf("the same with the restart                   %8.4f\n",
                (restart + readBack - boot) / lineTime);
    return 0;
}
