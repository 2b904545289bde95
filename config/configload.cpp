/*
 * Turns a path into a loaded model by one of two routes. A file taken as INI text is read
 * directly; otherwise its block goes through WriteConfigBlockText to iniPath and is read back from
 * there. Both routes end in readIni, and the LoadedConfig is handed along by value, so a failure
 * keeps the source already found.
 */
#include "config/configload.h"

#include "config/configfile.h"
#include "platform/fileerror.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Programs start with the ELF magic or, on the other platform, "MZ".
bool startsLikeAProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(4);
    // The literal is split after 7f because E is a hexadecimal digit and would be drawn into the
    // escape.
    return start == QByteArray("\x7f"
                               "ELF",
                               4) ||
           start.startsWith("MZ");
}

LoadedConfig fail(LoadedConfig loaded, const QString& error)
{
    loaded.ok = false;
    loaded.error = error;
    return loaded;
}

LoadedConfig readIni(LoadedConfig loaded, const QString& path)
{
    QString error;
    if (!loaded.model.load(path, &error))
        return fail(std::move(loaded), error);
    loaded.text = loaded.model.ini().text();
    loaded.ok = true;
    return loaded;
}

} // namespace

LoadedConfig LoadConfiguration(const QString& path, const QString& iniPath, ConfigFileKind kind)
{
    LoadedConfig loaded;
    if (kind == ConfigFileKind::ExecutableOrIniText && !QFileInfo(path).isFile())
        return fail(std::move(loaded), FileError::text(FileError::Cause::NotFound, path));

    const ConfigBlock::NewestBlock block = ConfigBlock::ReadNewest(QFile::encodeName(path).toStdString());
    loaded.source = block.status;
    // Unreadable is left out so that the path below reports the read error instead of trying the
    // file as INI text.
    if (kind == ConfigFileKind::ExecutableOrIniText && block.status != ConfigBlock::Status::Valid &&
        block.status != ConfigBlock::Status::Unreadable && !startsLikeAProgram(path)) {
        loaded.fromIniText = true;
        loaded.source = ConfigBlock::Status::Valid;
        return readIni(std::move(loaded), path);
    }

    const ConfigBlockResult written = WriteConfigBlockText(block, path, iniPath);
    if (!written.ok)
        return fail(std::move(loaded), written.error);
    loaded.damage = written.damage;
    if (block.status == ConfigBlock::Status::BadChecksum)
        loaded.damagedText = QByteArray::fromStdString(block.text);
    return readIni(std::move(loaded), iniPath);
}
