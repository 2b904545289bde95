// Production-line use of quorvell-cli: a download proven by its read-back,
// one job on several boards at once, and the machine-readable event stream.

#include "tests/e2e/clirunner.h"

#include "config/configfile.h"
#include "platform/portclaim.h"
#include "platform/portdirectory.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Without an argument the board has no faults scripted. The chip is left at the default of
// BoardSetup.
BoardSetup boardWith(const QStringList& faults = {})
{
    BoardSetup setup;
    setup.faults = faults;
    return setup;
}

// Skipping empty parts drops the piece behind the final newline, so the size of the result is the
// number of lines with text; blank lines vanish as well.
QStringList linesOf(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The summary lines of a run, each with the port's prefix of a gang.
QStringList summaryLines(const QString& err)
{
    // The optional group takes a prefix such as "/dev/pts/4: ", so the same pattern serves single
    // runs and gangs. It is anchored at the start, so one of these words further along a line does
    // not count unless a colon and a space precede it.
    return linesOf(err).filter(QRegularExpression(
        QStringLiteral("^(.*: )?(Completed|Failed|Timed out|Port failed|Cancelled|Not verified): ")));
}

// One row tells how verification is switched on, what the board does wrong, and how the run must
// end.
struct VerifyCase
{
    // Used for printing the parameter, through operator<< below.
    const char* name;
    bool byConfig; // [Config] Verify=1 instead of --verify
    // The test looks at the first character to decide whether a fault is given, so this may not be
    // null. The number behind # picks the board's job: 1 is the download, 2 the read-back.
    const char* fault;
    int exitCode;
    // Must appear on stderr in every case; when verification fails it must also stand exactly once
    // in the summary line.
    const char* message;
};

// GoogleTest prints parameters with this operator; without it a failing case would show up as raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const VerifyCase& c)
{
    return out << c.name;
}

// Byte 1000 is 0x3E8, and the message places it at 0x000103E8, because the image begins at flash
// address 0x00010000: the report gives the address in the flash, not the offset in the file.
const VerifyCase VerifyCases[] = {
    {"option, flash matches", false, "", 0, "verify passed"},
    {"configuration, flash matches", true, "", 0, "verify passed"},
    // The board writes byte 1000 of the image inverted.
    {"option, a spoiled byte", false, "spoil:1000#1", 5,
     "The flash differs from the image in 1 byte, the first at 0x000103E8."},
    // The read-back's own dump fails: the image was written, but not proven.
    {"configuration, the read-back fails", true, "error:M@copy#2", 5,
     "the image was written but not verified"},
};

} // namespace

// A case is one run of the program but two jobs for the board, the download and the dump that
// reads it back.
class Verify : public EndToEndTest, public ::testing::WithParamInterface<VerifyCase>
{
};

TEST_P(Verify, ReadsTheImageBackAndExitsByTheComparison)
{
    const VerifyCase& c = GetParam();
    startBoard(boardWith(*c.fault ? QStringList{QLatin1String(c.fault)} : QStringList{}));
    const QString file = writeFile(QStringLiteral("image.bin"), patternBytes(70000, 3));
    QStringList arguments{"--port",    device(),      "--mode", "download",
                          "--section", MainCode.name, "--file", file};
    if (c.byConfig) {
        QByteArray text = readTestFile(configPath());
        // The setting goes directly under its section header, so the other settings of the
        // fixture's configuration stay in force. A configuration without "[Config]" would pass
        // through unchanged and leave verification off.
        text.replace("[Config]", "[Config]\r\nVerify=1");
        arguments << "--config" << writeFile(QStringLiteral("verify.ini"), text);
    } else {
        arguments << "--verify";
    }

    const CliResult run = runCli(arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    // Both sides are truth values: the text must be there on success and must be absent when
    // verification fails, even though the download itself went through.
    EXPECT_EQ(run.err.contains(QLatin1String("Mission completed")), c.exitCode == 0) << run.err.toStdString();
    // Asserted, not just expected, because the checks below call front(), which needs a line to be
    // there.
    ASSERT_EQ(summaryLines(run.err).size(), 1) << run.err.toStdString();
    // A run on a single port has no port prefix, so the summary starts with the outcome itself.
    EXPECT_TRUE(summaryLines(run.err).front().startsWith(QLatin1String(
        c.exitCode == 0 ? "Completed: download \"Main Code\"" : "Not verified: download \"Main Code\"")))
        << run.err.toStdString();
    // On success the verdict closes the line. On failure the reason is counted, so a line that
    // repeats it fails too.
    if (c.exitCode == 0)
        EXPECT_TRUE(summaryLines(run.err).front().endsWith(QLatin1String(", verify passed")))
            << run.err.toStdString();
    else
        EXPECT_EQ(summaryLines(run.err).front().count(QLatin1String(c.message)), 1)
            << "the reason, once: " << run.err.toStdString();

    // boardJob() hands out the jobs in the order they ran, so the download has to be taken before
    // the read-back. It is clean in all four cases: the spoiled byte shows only in the comparison.
    const SimJobResult download = boardJob();
    EXPECT_TRUE(download.clean()) << "the download itself completed: " << download.detail;
    const SimJobResult readBack = boardJob();
    EXPECT_EQ(readBack.mode(), SimMode::Dump);
    // The dump asks for 70000 bytes, the length of the image, rather than for the whole of the
    // section.
    EXPECT_EQ(std::uint32_t(readBack.params.sectionSize), 70000u) << "only the image is read back";
}

INSTANTIATE_TEST_SUITE_P(Cases, Verify, ::testing::ValuesIn(VerifyCases));

// Four boards, the third of which fails to decompress: the other three
// complete with the image in their flash, each port ends with its own
// summary line, and the exit code is the failure's.
TEST_F(EndToEndTest, AGangOfFourCompletesOnEveryBoardButTheOneThatFails)
{
    constexpr int Boards = 4;
    // Counted from 0, so this is the third board.
    constexpr int Failing = 2;
    for (int i = 0; i < Boards; ++i)
        startBoardAt(i, boardWith(i == Failing ? QStringList{QStringLiteral("error:N")} : QStringList{}));
    const QByteArray image = patternBytes(60000, 5);
    QStringList arguments{"--mode",      "download", "--section",
                          MainCode.name, "--file",   writeFile(QStringLiteral("image.bin"), image)};
    // The option is repeated once per board; several ports are what turn the run into a gang.
    for (int i = 0; i < Boards; ++i)
        arguments << "--port" << device(i);

    const CliResult run = runCli(arguments);
    // Three boards complete, yet the run takes the exit code of the one that failed.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList summaries = summaryLines(run.err);
    ASSERT_EQ(summaries.size(), Boards) << run.err.toStdString();
    for (int i = 0; i < Boards; ++i) {
        // The colon and space belong to the search text: without them "/dev/pts/1" would also
        // match the line of "/dev/pts/12".
        const QStringList mine = summaries.filter(device(i) + QStringLiteral(": "));
        ASSERT_EQ(mine.size(), 1) << run.err.toStdString();
        if (i == Failing) {
            // The stage letter and the elapsed time are left open, since they depend on how far
            // the job got. The end is anchored, so nothing may follow the exit code.
            EXPECT_TRUE(mine.front().contains(
                QRegularExpression(QStringLiteral("Failed: download \"Main Code\" in stage . after .*: "
                                                  "Decompress file error \\(exit 1\\)$"))))
                << mine.front().toStdString();
            EXPECT_NE(boardJob(i).outcome, SimJobResult::Outcome::Completed);
        } else {
            EXPECT_TRUE(
                mine.front().startsWith(device(i) + QStringLiteral(": Completed: download \"Main Code\"")))
                << mine.front().toStdString();
            EXPECT_TRUE(boardJob(i).clean());
            // The last argument picks the board whose flash is read, so one board's failure cannot
            // hide behind another's good copy.
            EXPECT_EQ(flash(MainCode.start, std::uint32_t(image.size()), i), image);
        }
    }
}

// A dump on several ports keeps each board's bytes in the file that {port}
// names for it; without {port} the run is refused before it starts.
TEST_F(EndToEndTest, AGangDumpWritesEachBoardsBytesToItsOwnFile)
{
    constexpr int Boards = 3;
    for (int i = 0; i < Boards; ++i) {
        // The second argument differs from board to board, so the contents differ and files that
        // were swapped between boards would be noticed. The flash is filled before its board
        // starts.
        writeTestFile(flashPath(i), randomBytes(0x200000, 40 + i));
        startBoardAt(i, boardWith());
    }
    QStringList ports;
    for (int i = 0; i < Boards; ++i)
        ports << "--port" << device(i);

    // One plain file name for three ports would have all boards write to the same place, which the
    // program must turn down with exit code 2.
    const CliResult refused = runCli(
        QStringList{"--mode", "dump", "--section", Logo.name, "--file", path(QStringLiteral("dump.bin"))} +
        ports);
    EXPECT_EQ(refused.exitCode, 2) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QLatin1String("needs {port} in --file"))) << refused.err.toStdString();

    // The same command with the placeholder is accepted; the placeholder reaches the program
    // literally and is filled in there for each port.
    const CliResult run = runCli(QStringList{"--mode", "dump", "--section", Logo.name, "--file",
                                             path(QStringLiteral("dump-{port}.bin"))} +
                                 ports);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (int i = 0; i < Boards; ++i) {
        // /dev/pts/4 becomes pts_4.
        const QString token = device(i).mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
        // The file is looked up by the board's own device name and compared with that board's
        // flash, so the order in which the boards finish does not matter.
        EXPECT_EQ(readTestFile(path(QStringLiteral("dump-%1.bin").arg(token))),
                  flash(Logo.start, Logo.size, i))
            << token.toStdString();
        EXPECT_TRUE(boardJob(i).clean());
    }
}

// With --json, stdout holds nothing but events, one object per line; in a
// gang each carries its port, and each port has its start, its statuses
// and its end.
TEST_F(EndToEndTest, JsonEventsOfAGangAllParseAndCarryTheirPort)
{
    constexpr int Boards = 2;
    for (int i = 0; i < Boards; ++i)
        startBoardAt(i, boardWith());
    // Verification is switched on so that the verifyStart and verifyEnd events checked below have
    // a reason to appear.
    QStringList arguments{
        "--json",    "--verify", "--mode", "download",
        "--section", Logo.name,  "--file", writeFile(QStringLiteral("image.bin"), randomBytes(20000, 9))};
    for (int i = 0; i < Boards; ++i)
        arguments << "--port" << device(i);

    const CliResult run = runCli(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Completed: download"))) << "the human text stays on stderr";
    QMap<QString, QStringList> eventsByPort;
    QList<QJsonObject> ends;
    for (const QString& line : linesOf(run.out)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        // Stray text on stdout ends up here, because a line that is no JSON object stops the test.
        ASSERT_TRUE(document.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
        const QJsonObject event = document.object();
        const QString name = event.value(QLatin1String("event")).toString();
        // This event speaks for the whole run and not for a port, so it is dealt with before the
        // port is required.
        if (name == QLatin1String("exit")) {
            // The default of -1 keeps a missing field from passing as exit code 0.
            EXPECT_EQ(event.value(QLatin1String("exitCode")).toInt(-1), 0);
            continue;
        }
        const QString port = event.value(QLatin1String("port")).toString();
        ASSERT_FALSE(port.isEmpty()) << line.toStdString();
        // The map creates an empty list at a port's first event. Names are appended as they
        // arrive, so the lists keep each port's order even when the two ports' lines are mixed.
        eventsByPort[port] << name;
        if (name == QLatin1String("end"))
            ends << event;
        if (name == QLatin1String("start")) {
            EXPECT_EQ(
                event.value(QLatin1String("section")).toObject().value(QLatin1String("name")).toString(),
                QLatin1String(Logo.name));
            EXPECT_EQ(event.value(QLatin1String("device")).toString(), port);
        }
    }
    // An event under an unknown port name would raise the count above two, and a silent port would
    // lower it.
    ASSERT_EQ(eventsByPort.size(), Boards) << run.out.toStdString();
    for (int i = 0; i < Boards; ++i) {
        // value() returns a temporary; binding it to a const reference keeps it alive until the
        // end of the loop body.
        const QStringList& names = eventsByPort.value(device(i));
        EXPECT_EQ(names.front(), QStringLiteral("start"));
        EXPECT_EQ(names.back(), QStringLiteral("end"));
        // Presence is all that is checked here. Between the first and the last event the order is
        // left open.
        for (const char* expected :
             {"status", "sub", "main", "burstStart", "burstStop", "verifyStart", "verifyEnd"})
            EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;
        EXPECT_TRUE(boardJob(i).clean());
    }
    for (const QJsonObject& end : ends) {
        EXPECT_EQ(end.value(QLatin1String("outcome")).toString(), QStringLiteral("completed"));
        EXPECT_EQ(end.value(QLatin1String("exitCode")).toInt(-1), 0);
        EXPECT_EQ(end.value(QLatin1String("verify")).toString(), QStringLiteral("passed"));
        // The image is 20000 random bytes, which compression cannot shrink, so the traffic has to
        // come out larger than the image.
        EXPECT_GT(end.value(QLatin1String("wireBytes")).toInteger(), 20000);
    }
}

// Eight boards write into one record file at once: one whole line per
// port, each with the fields a production line keeps of a unit.
TEST_F(EndToEndTest, AGangOfEightAppendsOneWholeRecordLinePerBoard)
{
    constexpr int Boards = 8;
    constexpr int Failing = 5;
    for (int i = 0; i < Boards; ++i)
        startBoardAt(i, boardWith(i == Failing ? QStringList{QStringLiteral("error:N")} : QStringList{}));
    const QString file = writeFile(QStringLiteral("image.bin"), randomBytes(20000, 11));
    const QString records = path(QStringLiteral("units.jsonl"));
    // A line that is already in the file shows whether the program appends or starts the file
    // anew.
    writeTestFile(records, QByteArray("{\"earlier\":true}\n"));
    QStringList arguments{"--record", records, "--mode", "download", "--section", Logo.name, "--file", file};
    for (int i = 0; i < Boards; ++i)
        arguments << "--port" << device(i);

    const CliResult run = runCli(arguments);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList lines = linesOf(QString::fromUtf8(readTestFile(records)));
    // Eight boards add a line each to the one that was there, so nine are expected. Two writes run
    // together would change the count or break the parsing below.
    ASSERT_EQ(lines.size(), Boards + 1) << run.err.toStdString();
    EXPECT_EQ(lines.front(), QStringLiteral("{\"earlier\":true}")) << "an earlier line stays as it was";
    // Computed here from the file on disk and compared as hexadecimal text with what the records
    // state.
    const QByteArray sha256 =
        QCryptographicHash::hash(readTestFile(file), QCryptographicHash::Sha256).toHex();
    QStringList devices;
    for (const QString& line : lines.mid(1)) {
        // Malformed JSON gives an empty object, which the next check catches, so a torn line stops
        // the test.
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        ASSERT_FALSE(record.isEmpty()) << line.toStdString();
        // This local variable hides the fixture's device() function, which is why the comparison
        // below has to name EndToEndTest explicitly.
        const QString device =
            record.value(QLatin1String("port")).toObject().value(QLatin1String("device")).toString();
        // Collected for the count after the loop, since the test does not rely on the order of the
        // records.
        devices << device;
        // The ports were given as device paths, not as COM names, so name and device are the same
        // text.
        EXPECT_EQ(record.value(QLatin1String("port")).toObject().value(QLatin1String("name")).toString(),
                  device)
            << "the port as the operator gave it";
        const bool failing = device == EndToEndTest::device(Failing);
        const QJsonObject outcome = record.value(QLatin1String("outcome")).toObject();
        EXPECT_EQ(outcome.value(QLatin1String("exitCode")).toInt(-1), failing ? 1 : 0) << line.toStdString();
        EXPECT_EQ(outcome.value(QLatin1String("status")).toString(),
                  failing ? QStringLiteral("Decompress file error") : QStringLiteral("Mission completed"));
        EXPECT_EQ(record.value(QLatin1String("mode")).toString(), QStringLiteral("download"));
        EXPECT_EQ(record.value(QLatin1String("section")).toObject().value(QLatin1String("name")).toString(),
                  QLatin1String(Logo.name));
        const QJsonObject fileObject = record.value(QLatin1String("file")).toObject();
        EXPECT_EQ(fileObject.value(QLatin1String("sha256")).toString(), QString::fromLatin1(sha256));
        EXPECT_EQ(fileObject.value(QLatin1String("size")).toInteger(), 20000);
        // A loose lower bound, far below the 20000 bytes of the image; it shows that traffic was
        // counted at all.
        EXPECT_GT(
            record.value(QLatin1String("wireBytes")).toObject().value(QLatin1String("sent")).toInteger(),
            2000);
        // This run gives no --verify, and the record says so explicitly instead of leaving the
        // field out.
        EXPECT_EQ(record.value(QLatin1String("verify")).toString(), QStringLiteral("off"));
        EXPECT_FALSE(record.value(QLatin1String("host")).toString().isEmpty());
        // A time that does not fit the ISO format with milliseconds parses to an invalid
        // QDateTime.
        EXPECT_TRUE(QDateTime::fromString(record.value(QLatin1String("start")).toString(), Qt::ISODateWithMs)
                        .isValid());
        // No --chip is on the command line, so the test asks just that the record names a chip,
        // not which one.
        EXPECT_FALSE(record.value(QLatin1String("options"))
                         .toObject()
                         .value(QLatin1String("chip"))
                         .toString()
                         .isEmpty());
    }
    for (int i = 0; i < Boards; ++i) {
        // With nine lines in total, exactly one record per device means that no board is missing
        // and none is recorded twice.
        EXPECT_EQ(devices.count(device(i)), 1) << device(i).toStdString();
        boardJob(i);
    }
}

// A record that cannot be written is told on stderr; the job's exit code
// is its own.
TEST_F(EndToEndTest, ARecordThatCannotBeWrittenLeavesTheExitCodeAlone)
{
    startBoard(boardWith());
    const QString file = writeFile(QStringLiteral("image.bin"), randomBytes(20000, 12));
    // Opening a file for appending can create the file but not its folder, so the write fails.
    const QString records = path(QStringLiteral("no-such-folder/units.jsonl"));
    const CliResult run = runCli({"--record", records, "--port", device(), "--mode", "download", "--section",
                                  Logo.name, "--file", file});
    // The download succeeded, and that alone decides the exit code.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("The job record was not written: "))) << run.err.toStdString();
    EXPECT_TRUE(boardJob().clean());
}

// The station's loop on one port: a board that restarts as the next board
// after each job, the second of three failing. Each board ends with its
// summary line and its record line; the port's count closes the run, whose
// exit code tells that a board failed.
TEST_F(EndToEndTest, ALoopRunsBoardAfterBoardUntilItsUnitsAndRecordsEach)
{
    // The fault is tied to the second job, so the boards before and after it succeed and the loop
    // has to carry on past a failure.
    BoardSetup setup = boardWith({QStringLiteral("error:N#2")});
    // The pause in milliseconds between the end of a job and the moment the simulator shows up as
    // the next board.
    setup.restartAfterMs = 300;
    startBoard(setup);
    const QString records = path(QStringLiteral("units.jsonl"));
    const CliResult run = runCli({"--loop", "--units", "3", "--record", records, "--port", device(), "--mode",
                                  "download", "--section", Logo.name, "--file",
                                  writeFile(QStringLiteral("image.bin"), randomBytes(20000, 21))});

    // The last board passes, but one failure among the three is enough for exit code 1.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const QStringList summaries = summaryLines(run.err);
    ASSERT_EQ(summaries.size(), 3) << run.err.toStdString();
    EXPECT_TRUE(summaries[0].startsWith(QLatin1String("Completed: download \"Logo\"")));
    EXPECT_TRUE(summaries[1].contains(QLatin1String("Decompress file error (exit 1)")))
        << summaries[1].toStdString();
    EXPECT_TRUE(summaries[2].startsWith(QLatin1String("Completed: download \"Logo\"")));
    // The newlines on both sides require the count to stand on a line of its own. The average
    // varies with the machine, so only its form is checked, with one decimal.
    EXPECT_TRUE(run.err.contains(QRegularExpression(
        QStringLiteral("\nBoards: 2 passed, 1 failed; [0-9]+\\.[0-9] s per board on average\n"))))
        << run.err.toStdString();

    // The records must follow the order of the boards. The extra parentheses keep the macro from
    // splitting the list at its commas.
    EXPECT_EQ(recordExitCodes(readTestFile(records)), (QList<int>{0, 1, 0})) << run.err.toStdString();
    // Three calls take the three jobs in order, so the middle one is the scripted fault.
    EXPECT_TRUE(boardJob().clean());
    EXPECT_EQ(boardJob().outcome, SimJobResult::Outcome::Fault);
    EXPECT_TRUE(boardJob().clean());
}

// An adapter unplugged in the middle of a board: that board fails, the port
// is gone, and once a board is on the port again the loop picks it up. The
// port's claim goes with the adapter and is taken afresh for the one that
// comes back, and released at the end.
TEST_F(EndToEndTest, ALoopPicksUpAPortThatComesBack)
{
    // The program is given this COM number, never a device path. Registering another device under
    // it later is what lets the loop find the replacement.
    constexpr unsigned Com = 57;
    // The second job breaks off in its transfer, so this board accounts for units one and two, and
    // the replacement for unit three.
    startBoardAt(0, boardWith({QStringLiteral("vanish@transfer#2")}));
    PortDirectory::registerPort(Com, device(0));
    // The lock file's path lets the test see from outside whether the program holds the port.
    const QString firstClaim = PortClaim::lockFilePath(device(0));
    ASSERT_FALSE(firstClaim.isEmpty());
    QString secondClaim;
    // The callback below fills these flags while the program runs; they are judged after it has
    // ended, when the lock files are no longer telling.
    bool firstClaimedWhileGone = false;
    bool secondClaimSeen = false;
    bool replaced = false;
    const CliResult run = runCli(
        {"--loop", "--units", "3", "--port", QStringLiteral("COM%1").arg(Com), "--mode", "download",
         "--section", Logo.name, "--file", writeFile(QStringLiteral("image.bin"), randomBytes(20000, 22))},
        [&](QProcess& cli) {
            // After the swap one thing is left to watch. A claim seen once stays noted, because
            // the lock file is gone again by the end of the run.
            if (replaced) {
                secondClaimSeen = secondClaimSeen || QFile::exists(secondClaim);
                return;
            }
            // Nothing is to be done as long as the first board is still up.
            if (boardRunning(0))
                return;
            // The first adapter has gone, and the loop has said so; then
            // another takes its name.
            cli.setReadChannel(QProcess::StandardError);
            // peek() leaves the bytes in the buffer, so run.err still receives all of stderr. It
            // looks at the current read channel, which is why that is switched to stderr first.
            if (!cli.peek(cli.bytesAvailable()).contains("Waiting for the port to come back."))
                return;
            // Read in the gap between the two adapters: the loop has said that it is waiting, and
            // the new device is not registered yet.
            firstClaimedWhileGone = QFile::exists(firstClaim);
            startBoardAt(1, boardWith());
            secondClaim = PortClaim::lockFilePath(device(1));
            // Registered last, when the board is running and its lock path is known, because the
            // loop may open the port as soon as the name leads to it.
            PortDirectory::registerPort(Com, device(1));
            replaced = true;
        });
    // Done ahead of the checks, since a failed ASSERT leaves the function and would leave the
    // registration behind.
    PortDirectory::unregisterPort(Com);

    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(run.err.contains(QLatin1String("Waiting for the port to come back.")))
        << run.err.toStdString();
    const QStringList summaries = summaryLines(run.err);
    ASSERT_EQ(summaries.size(), 3) << run.err.toStdString();
    // The lost board gets a summary line of its own and uses up one of the three units; it is not
    // tried again.
    EXPECT_TRUE(summaries[1].contains(QLatin1String("has gone"))) << summaries[1].toStdString();
    EXPECT_TRUE(summaries[2].startsWith(QLatin1String("Completed: download"))) << summaries[2].toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String("Boards: 2 passed, 1 failed"))) << run.err.toStdString();
    EXPECT_TRUE(boardJob(0).clean());
    // Taken in order from the first board: its completed job, then the one during which it
    // vanished. The third job is on the other board.
    EXPECT_EQ(boardJob(0).outcome, SimJobResult::Outcome::Vanished);
    EXPECT_TRUE(boardJob(1).clean());
    EXPECT_FALSE(firstClaimedWhileGone) << "the adapter that went keeps no claim";
    EXPECT_TRUE(secondClaimSeen) << "the adapter that came back was claimed";
    EXPECT_FALSE(QFile::exists(secondClaim)) << "the claim ends with the run";
}

// A script that reads the event stream and stops early (`--json | head`)
// closes the pipe under the running job: the stream ends there, while the
// job runs to its end, writes its record and exits with its own code.
TEST_F(EndToEndTest, AReaderThatClosesTheEventStreamLeavesTheJobWhole)
{
    startBoard(boardWith());
    // The image fills the section, so there is still much to send after the first event, and the
    // final comparison covers the whole section.
    const QByteArray image = randomBytes(int(Logo.size), 14);
    const QString file = writeFile(QStringLiteral("image.bin"), image);
    const QString records = path(QStringLiteral("units.jsonl"));
    QProcess pipeline;
    // Bash sets $0 to the first argument behind the script, here the program, and "$@" to the
    // rest, so paths need no quoting. PIPESTATUS[0] passes on the program's exit code in place of
    // that of head.
    pipeline.start(QStringLiteral("bash"),
                   {"-c", "\"$0\" \"$@\" | head -n 1; exit ${PIPESTATUS[0]}", QUORVELL_CLI_PROGRAM,
                    "--config", configPath(), "--json", "--record", records, "--port", device(), "--mode",
                    "download", "--section", Logo.name, "--file", file});
    ASSERT_TRUE(pipeline.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(pipeline.readAllStandardError());
    const QStringList events = linesOf(QString::fromUtf8(pipeline.readAllStandardOutput()));
    // head prints one line and exits, which closes the pipe while the program still has events to
    // write.
    ASSERT_EQ(events.size(), 1) << "head read one event";
    EXPECT_EQ(QJsonDocument::fromJson(events[0].toUtf8()).object().value(QLatin1String("event")).toString(),
              QStringLiteral("start"));

    // Had the closed pipe killed the program with SIGPIPE, bash would report 128 + 13 = 141 here.
    EXPECT_EQ(pipeline.exitCode(), 0) << "quorvell-cli's own exit code\n" << err.toStdString();
    EXPECT_EQ(summaryLines(err).size(), 1) << err.toStdString();
    const QStringList recordLines = linesOf(QString::fromUtf8(readTestFile(records)));
    ASSERT_EQ(recordLines.size(), 1);
    const QJsonObject outcome =
        QJsonDocument::fromJson(recordLines[0].toUtf8()).object().value(QLatin1String("outcome")).toObject();
    EXPECT_EQ(outcome.value(QLatin1String("exitCode")).toInt(-1), 0) << recordLines[0].toStdString();
    EXPECT_TRUE(boardJob().clean());
    EXPECT_EQ(flash(Logo.start, Logo.size), image);
}
