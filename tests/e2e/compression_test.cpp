// The best compression of a download's image, end to end: asked for on the
// command line or by the configuration, it reaches the board as the member
// marked XFL 2, which the board inflates and checks (name, time, OS byte,
// CRC and length) before it writes the section.

#include "tests/e2e/clirunner.h"

namespace {

QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

// The quick configuration with one more [Config] line.
QByteArray configWith(const QByteArray& text, const QByteArray& line)
{
    QByteArray changed = text;
    changed.replace("[Config]\r\n", "[Config]\r\n" + line + "\r\n");
    return changed;
}

} // namespace

TEST_F(EndToEndTest, BestCompressionLandsTheImageInTheSection)
{
    const QByteArray image = patternBytes(100000, 1);
    const QString file = writeFile(QStringLiteral("image.bin"), image);
    // The board checks the header's time against the file's.
    makeOld(file);
    BoardSetup setup;
    setup.chip = QStringLiteral("TQ664");
    setup.imageFile = file;
    startBoard(setup);

    const CliResult run = runCli({"--port", device(), "--chip", "TQ664", "--mode", "download", "--section",
                                  MainCode.name, "--file", file, "--compression", "best"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const SimJobResult job = boardJob();
    EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
    EXPECT_TRUE(job.bestCompression);
    EXPECT_EQ(flash(MainCode.start, MainCode.size), image + erased(int(MainCode.size) - image.size()));
}

// The configuration asks for the best compression; --compression, like
// the target options, overrides it.
TEST_F(EndToEndTest, TheConfigurationAsksForBestCompressionAndTheOptionOverridesIt)
{
    const QString config =
        writeFile(QStringLiteral("best.ini"), configWith(readTestFile(configPath()), "Compression=best"));
    startBoard(QStringLiteral("TQ205"));
    const struct
    {
        QStringList extra;
        bool best;
    } jobs[] = {{{}, true}, {{"--compression", "default"}, false}};
    std::uint32_t seed = 20;
    for (const auto& c : jobs) {
        SCOPED_TRACE(c.best);
        const QByteArray image = randomBytes(Logo.size / 2, ++seed) + QByteArray(Logo.size / 2, 'q');
        const QString file = writeFile(QStringLiteral("image.bin"), image);
        const CliResult run = runCli(QStringList{"--config", config, "--port", device(), "--chip", "TQ205",
                                                 "--mode", "download", "--section", Logo.name, "--file", file}
                                     << c.extra);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const SimJobResult job = boardJob();
        EXPECT_TRUE(job.clean()) << SimOutcomeName(job.outcome) << " " << job.detail;
        EXPECT_EQ(job.bestCompression, c.best);
        EXPECT_EQ(flash(Logo.start, Logo.size), image);
    }
}

// A wrong name is refused before the port (which is not there) is opened;
// a job that compresses nothing, or whose option overrides the wrong
// setting, gets as far as the port.
TEST_F(EndToEndTest, AWrongCompressionIsRefusedBeforeThePort)
{
    const QString wrong =
        writeFile(QStringLiteral("wrong.ini"), configWith(readTestFile(configPath()), "Compression=fast"));
    const QString file = writeFile(QStringLiteral("image.bin"), QByteArray(1000, 'x'));
    const QString port = path(QStringLiteral("no-such-tty"));
    const QStringList download = {"--mode", "download", "--section", "Logo", "--file", file, "--port", port};
    const struct
    {
        const char* what;
        QStringList arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {"unknown option value",
         QStringList(download) << "--compression"
                               << "fastest",
         2, "--compression takes best or default, not \"fastest\"."},
        {"unknown configured value", QStringList(download) << "--config" << wrong, 2,
         "The configuration sets Compression=fast, which is not a compression; use best or default."},
        {"overridden by the option",
         QStringList(download) << "--config" << wrong << "--compression"
                               << "best",
         3, "Can't open port!"},
        {"erase compresses nothing",
         {"--mode", "erase", "--section", "Logo", "--port", port, "--config", wrong},
         3,
         "Can't open port!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.message))) << run.err.toStdString();
    }
}
