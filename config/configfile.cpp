#include "config/configfile.h"

#include "platform/fileerror.h"
#include "platform/plainfile.h"

#include <QFile>

namespace {

// Every line ends in CR LF, the last one too.
constexpr char DefaultText[] = "[Main]\r\n"
                               "Ver=1.00\r\n"
                               "InitTimeMS=500\r\n"
                               "SegNumber=9\r\n"
                               "Seg0=All\r\n"
                               "Seg1=Bootload\r\n"
                               "Seg2=Main Code\r\n"
                               "Seg3=Logo\r\n"
                               "Seg4=Common Data\r\n"
                               "Seg5=Default UsrDB\r\n"
                               "Seg6=UsrDB\r\n"
                               "Seg7=SysDB\r\n"
                               "Seg8=Key\r\n"
                               "[All]\r\n"
                               "StartAddr=0x00000000\r\n"
                               "SegSize   =0x00200000\r\n"
                               "[Bootload]\r\n"
                               "StartAddr=0x00000000\r\n"
                               "SegSize   =0x00010000\r\n"
                               "[Main Code]\r\n"
                               "StartAddr=0x00010000\r\n"
                               "SegSize   =0x00120000\r\n"
                               "[Logo]\r\n"
                               "StartAddr=0x00130000\r\n"
                               "SegSize   =0x00008000\r\n"
                               "[Common Data]\r\n"
                               "StartAddr=0x00138000\r\n"
                               "SegSize   =0x00000800\r\n"
                               "[Default UsrDB]\r\n"
                               "StartAddr=0x00138800\r\n"
                               "SegSize   =0x00007800\r\n"
                               "[UsrDB]\r\n"
                               "StartAddr=0x00140000\r\n"
                               "SegSize   =0x00080000\r\n"
                               "[SysDB]\r\n"
                               "StartAddr=0x001C0000\r\n"
                               "SegSize   =0x00020000\r\n"
                               "[Key]\r\n"
                               "StartAddr=0x001E0000\r\n"
                               "SegSize   =0x00020000\r\n"
                               "[Config]\r\n"
                               ";COM=0\r\n"
                               ";WorkMode=0\r\n"
                               ";Section=0\r\n"
                               ";ChipType=0\r\n"
                               ";XTAL=0\r\n"
                               ";FlashIf=0\r\n"
                               ";MemType=0\r\n"
                               ";MemSize=0\r\n"
                               ";SdramModel=0\r\n"
                               ";DisableEtcOpt=1\r\n"
                               ";ProtectedStart=0\r\n"
                               ";ProtectedLen=0\r\n"
                               ";Title=Quorvell\r\n";

// The steps stop at the first that fails, and a failed close counts as a failed write. The removal
// follows a failed open too, so that an older text at iniPath is not taken for the new one. error
// may be null.
bool writeIniFile(const QString& iniPath, const char* data, qsizetype size, QString* error)
{
    PlainFile file;
    const bool written =
        file.open(iniPath, PlainFile::Mode::CreateOrTruncate) && file.write(data, size) && file.close();
    if (written)
        return true;
    if (error)
        *error = file.errorText();
    // A half-written text must not be read as the configuration.
    RemoveFile(iniPath);
    return false;
}

} // namespace

QByteArray DefaultConfigText()
{
    // sizeof counts the literal's terminating zero; the - 1 leaves it out, so the text ends in CR
    // LF.
    return QByteArray(DefaultText, sizeof DefaultText - 1);
}

bool WriteDefaultConfig(const QString& iniPath, QString* error)
{
    return writeIniFile(iniPath, DefaultText, sizeof DefaultText - 1, error);
}

ConfigBlock::NewestBlock ReadNewestBlock(const QString& path)
{
    ConfigBlock::NewestBlock unreadable;
    unreadable.status = ConfigBlock::Status::Unreadable;
    PlainFile file;
    const std::int64_t length = file.open(path, PlainFile::Mode::Read) ? file.size() : -1;
    if (length < 0) {
        unreadable.error = file.errorText().toStdString();
        return unreadable;
    }
    ConfigBlock::NewestBlock block = ConfigBlock::ReadNewest(
        std::uint64_t(length), [&](std::uint64_t offset, void* buffer, std::size_t size) {
            return file.seek(std::int64_t(offset)) && file.readExactly(buffer, std::int64_t(size));
        });
    if (block.status == ConfigBlock::Status::Unreadable)
        block.error = file.errorText().toStdString();
    return block;
}

ConfigBlockResult ReadConfigBlock(const QString& modulePath, const QString& iniPath)
{
    return WriteConfigBlockText(ReadNewestBlock(modulePath), modulePath, iniPath);
}

ConfigBlockResult WriteConfigBlockText(const ConfigBlock::NewestBlock& block, const QString& modulePath,
                                       const QString& iniPath)
{
    ConfigBlockResult result;
    result.source = block.status;
    switch (block.status) {
    case ConfigBlock::Status::Unreadable:
        // ReadNewestBlock names the file in its error; without one the
        // file ended while it was being read.
        result.error = !block.error.empty() ? QString::fromStdString(block.error)
                                            : FileError::text(FileError::Cause::EndOfFile, modulePath);
        return result;
    case ConfigBlock::Status::Valid:
        result.ok = writeIniFile(iniPath, block.text.data(), qsizetype(block.text.size()), &result.error);
        return result;
    case ConfigBlock::Status::BadChecksum:
    case ConfigBlock::Status::Oversized:
    case ConfigBlock::Status::BadTrailer: result.damage = DamagedBlockText(block, modulePath); break;
    case ConfigBlock::Status::NoBlock: break;
    }
    result.ok = WriteDefaultConfig(iniPath, &result.error);
    return result;
}

QString DamagedBlockText(const ConfigBlock::NewestBlock& block, const QString& modulePath)
{
    QString why;
    switch (block.status) {
    case ConfigBlock::Status::Oversized:
        why = QStringLiteral("its trailer gives a text of %1 bytes, more than a configuration can hold")
                  .arg(block.textLength);
        break;
    case ConfigBlock::Status::BadTrailer:
        why = QStringLiteral("bytes follow the program's own image, but their trailer (the last eight bytes) "
                             "gives a start that no block can have");
        break;
    default:
        why = QStringLiteral("its text does not match its check value (CRC-32), so at least one byte has "
                             "changed");
        break;
    }
    return QStringLiteral("The configuration block of %1 is damaged: %2. Its settings (the pinned options, "
                          "verify, the job record, the operator lock) cannot be trusted, so no job runs "
                          "until the configuration is restored: save a corrected text in the configuration "
                          "editor, or restore the built-in configuration there (Ctrl+R).")
        .arg(FileError::displayName(modulePath), why);
}
