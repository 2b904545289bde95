// The one loading function of the front ends: an executable's newest block
// (read once), the built-in text, or an INI text given instead.
#include "config/configload.h"

#include "config/configfile.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// Unlike the built-in text, this one names a single segment, so a table of size 1 with size 0x100
// can only have come from here and not from the fallback.
const QByteArray OwnText = "[Main]\r\nSegNumber=1\r\nSeg0=Only\r\n[Only]\r\nSegSize=0x100\r\n";

// Googletest builds a new fixture for each test, so each one works on its own copy of the sample
// program in its own temporary directory. Blocks appended in one test reach neither the built
// sample nor another test.
class ConfigLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVELL_SAMPLE_PROGRAM), path("program")));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Target for the INI text that LoadConfiguration writes out. SetUp() does not create it, so
    // its absence after a load shows that nothing was written.
    QString iniPath() const { return path(QStringLiteral("_Tamsrun.tmp")); }

    // Appends a block holding text to the program.
    void appendBlock(const QByteArray& text)
    {
        QFile file(path("program"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        std::string block;
        // MakeBlock gets the program's size before the write, which is the offset where the block
        // will begin, since the file is open for appending. The size must be taken before any byte
        // is written. The QFile closes when the helper returns, so a following load sees the whole
        // block.
        ASSERT_TRUE(ConfigBlock::MakeBlock(text.toStdString(), std::uint64_t(file.size()), &block));
        file.write(block.data(), qint64(block.size()));
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ConfigLoadTest, AnExecutablesBlockIsWrittenOutAndRead)
{
    appendBlock(OwnText);
    // A block takes precedence under both kinds: permission to read INI text changes nothing for a
    // program that carries one. On the second pass the INI file of the first is already in place.
    for (ConfigFileKind kind : {ConfigFileKind::Executable, ConfigFileKind::ExecutableOrIniText}) {
        const LoadedConfig loaded = LoadConfiguration(path("program"), iniPath(), kind);
        ASSERT_TRUE(loaded.ok) << loaded.error.toStdString();
        EXPECT_EQ(loaded.source, ConfigBlock::Status::Valid);
        EXPECT_FALSE(loaded.fromIniText);
        EXPECT_EQ(loaded.text, OwnText);
        EXPECT_EQ(readTestFile(iniPath()), OwnText);
        ASSERT_EQ(loaded.model.LoadSegmentTable().size(), 1u);
        EXPECT_EQ(loaded.model.LoadSegmentTable()[0].size, 0x100u);
    }
}

TEST_F(ConfigLoadTest, AnExecutableWithoutABlockGivesTheBuiltInText)
{
    // The program is still the bare copy from SetUp(). It is neither a block carrier nor INI text,
    // so even the kind that admits text falls back to the built-in configuration, which is a
    // success and not an error.
    const LoadedConfig loaded =
        LoadConfiguration(path("program"), iniPath(), ConfigFileKind::ExecutableOrIniText);
    ASSERT_TRUE(loaded.ok) << loaded.error.toStdString();
    EXPECT_EQ(loaded.source, ConfigBlock::Status::NoBlock);
    EXPECT_FALSE(loaded.fromIniText);
    EXPECT_EQ(loaded.text, DefaultConfigText());
    EXPECT_EQ(loaded.model.LoadSegmentTable().size(), 9u);
}

TEST_F(ConfigLoadTest, AnIniTextIsReadAsItIsOnlyWhenTextIsAllowed)
{
    writeTestFile(path("setup.ini"), OwnText);

    // The same file is loaded twice with different kinds. The check that no INI file exists has to
    // stay between the loads, because both are given the same iniPath().
    const LoadedConfig text =
        LoadConfiguration(path("setup.ini"), iniPath(), ConfigFileKind::ExecutableOrIniText);
    ASSERT_TRUE(text.ok) << text.error.toStdString();
    EXPECT_TRUE(text.fromIniText);
    EXPECT_EQ(text.text, OwnText);
    EXPECT_FALSE(QFile::exists(iniPath())); // nothing written out for a text

    // Taken as an executable, the text carries no block: the built-in text.
    const LoadedConfig executable =
        LoadConfiguration(path("setup.ini"), iniPath(), ConfigFileKind::Executable);
    ASSERT_TRUE(executable.ok) << executable.error.toStdString();
    EXPECT_FALSE(executable.fromIniText);
    EXPECT_EQ(executable.text, DefaultConfigText());
}

TEST_F(ConfigLoadTest, AFileThatCannotBeReadIsAnErrorThatNamesIt)
{
    for (ConfigFileKind kind : {ConfigFileKind::Executable, ConfigFileKind::ExecutableOrIniText}) {
        const LoadedConfig loaded = LoadConfiguration(path("absent"), iniPath(), kind);
        EXPECT_FALSE(loaded.ok);
        EXPECT_TRUE(loaded.error.contains(shownPath(path("absent")))) << loaded.error.toStdString();
    }
    // An INI file that cannot be written out stops the start too.
    appendBlock(OwnText);
    // The program now has a valid block, so the failure comes from the output path: its folder
    // does not exist. The error has to name that path, not the program.
    const LoadedConfig unwritable =
        LoadConfiguration(path("program"), path("missing-folder/_Tamsrun.tmp"), ConfigFileKind::Executable);
    EXPECT_FALSE(unwritable.ok);
    EXPECT_TRUE(unwritable.error.contains(QLatin1String("missing-folder"))) << unwritable.error.toStdString();
}
