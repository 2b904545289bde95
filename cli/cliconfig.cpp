/*
 * Resolves which configuration a command-line job runs with and fills an EffectiveConfig from it.
 * With no path given, the running program's own block is used; otherwise the named file is tested
 * and treated as an executable or as INI text. A block passes through an INI file in the working
 * directory first, so both routes end in the same model load.
 */
#include "cli/cliconfig.h"

#include "config/blockformat.h"
#include "config/configfile.h"
#include "config/workingfiles.h"
#include "platform/fileerror.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// An executable carries a block, or at least starts like a program; any
// other file is taken as an INI text.
bool isExecutable(const QString& path)
{
    if (ConfigBlock::ReadNewest(QFile::encodeName(path).toStdString()).status == ConfigBlock::Status::Valid)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(4);
    // The literal is split because the hex escape would otherwise swallow the E. A file shorter
    // than four bytes can't equal the ELF mark.
    return start == QByteArray("\x7f"
                               "ELF",
                               4) ||
           start.startsWith("MZ");
}

bool loadBlockOf(const QString& executable, const QString& workDir, EffectiveConfig* config, QString* error)
{
    const QString iniPath = WorkingFiles::iniPath(workDir);
    const ConfigBlockResult block = ReadConfigBlock(executable, iniPath);
    if (!block.ok) {
        *error = block.error;
        return false;
    }
    // This load reads the path given to ReadConfigBlock, so it must follow that call's success.
    if (!config->model.load(iniPath, error))
        return false;
    config->text = config->model.ini().text();
    return true;
}

} // namespace

bool LoadEffectiveConfig(const QString& configPath, const QString& workDir, EffectiveConfig* config,
                         QString* error)
{
    if (configPath.isEmpty())
        return loadBlockOf(QCoreApplication::applicationFilePath(), workDir, config, error);

    if (!QFileInfo(configPath).isFile()) {
        *error = FileError::text(FileError::Cause::NotFound, configPath);
        return false;
    }
    // A program without a valid block also goes this way, and fails with the block's error instead
    // of being parsed as INI.
    if (isExecutable(configPath))
        return loadBlockOf(configPath, workDir, config, error);

    if (!config->model.load(configPath, error))
        return false;
    config->text = config->model.ini().text();
    return true;
}
