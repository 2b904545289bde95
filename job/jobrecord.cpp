/*
 * Builds the record of one job in two steps and writes it as a line of JSON. BeginJobRecord()
 * fills in what is known at the start, and FinishJobRecord() later completes that same record with
 * the outcome. toJsonLine() then turns it into an object in which a value that is not known is
 * null, and AppendJobRecord() adds that line to a file.
 */
#include "job/jobrecord.h"

#include "options/optioncatalog.h"
#include "platform/plainfile.h"
#include "platform/portdirectory.h"
#include "platform/serialbyid.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

namespace {

QString utcText(const QDateTime& time)
{
    // UTC makes lines from hosts in different time zones comparable: 14:00 at UTC+2 is written as
    // 12:00 with a Z.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonValue optionalText(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QByteArray JobRecord::toJsonLine() const
{
    QJsonObject port{{"name", portName}, {"device", device}, {"byId", optionalText(byIdName)}};
    QJsonObject options{{"chip", chip},       {"xtal", xtal},       {"flashIf", flashIf},
                        {"memType", memType}, {"memSize", memSize}, {"sdramMode", sdramMode}};
    // QJsonValue has no unsigned constructor; qint64 holds every 32-bit value, so a start of
    // 0xFFFFFFFF does not turn negative.
    QJsonObject section{
        {"name", sectionName}, {"start", qint64(sectionStart)}, {"size", qint64(sectionSize)}};
    // Without a file name (an erase) the whole entry stays null, whatever size or digest the
    // record holds.
    QJsonValue file(QJsonValue::Null);
    if (!fileName.isEmpty()) {
        QJsonValue wholeImage(QJsonValue::Null);
        if (wholeImageOffset)
            wholeImage =
                QJsonObject{{"offset", qint64(*wholeImageOffset)}, {"fileSize", qint64(wholeImageFileSize)}};
        file = QJsonObject{{"name", fileName},
                           {"size", fileSize ? QJsonValue(qint64(*fileSize)) : QJsonValue(QJsonValue::Null)},
                           {"sha256", optionalText(fileSha256)},
                           {"wholeImage", wholeImage}};
    }
    // Stage 0, a job that the front end ended itself, becomes null; any other stage is a text of
    // one letter.
    QJsonObject outcome{{"status", status},
                        {"stage", stage ? QJsonValue(QString(QLatin1Char(stage))) : QJsonValue()},
                        {"exitCode", exitCode}};
    // The duration keeps its milliseconds as a fraction: 1500 ms between start and end give 1.5.
    QJsonObject object{
        {"start", utcText(start)},
        {"end", utcText(end)},
        {"durationSeconds", double(start.msecsTo(end)) / 1000.0},
        {"host", host},
        {"port", port},
        {"options", options},
        {"mode", mode},
        {"section", section},
        {"file", file},
        {"wireBytes", QJsonObject{{"sent", qint64(wireBytesSent)}, {"received", qint64(wireBytesReceived)}}},
        {"verify", verify},
        {"outcome", outcome}};
    // For a job without board facts the key is left out altogether, not set to null.
    if (!board.isEmpty())
        object.insert(QLatin1String("unit"), QJsonObject{{"label", optionalText(board.label)},
                                                         {"serial", optionalText(board.serial)},
                                                         {"mac", optionalText(board.mac)},
                                                         {"identity", optionalText(board.identityOutcome)},
                                                         {"imageSha256", optionalText(board.imageSha256)}});
    // Compact output has no line breaks, and JSON escapes those inside a text, so a status of
    // several lines still takes one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

JobRecord BeginJobRecord(const JobRecordFacts& facts)
{
    JobRecord record;
    record.unitId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.start = QDateTime::currentDateTimeUtc();
    record.host = QSysInfo::machineHostName();
    // Port number 7 without a name gives "COM7".
    record.portName =
        facts.portName.isEmpty() ? QStringLiteral("COM%1").arg(facts.portNumber) : facts.portName;
    record.device = PortDirectory::devicePath(facts.portNumber);
    if (!record.device.isEmpty())
        record.byIdName = SerialById::nameOf(record.device);
    // The list's id is the index here, so the pointers must stay in the order of the ids;
    // otherwise one list's text lands in another's field.
    QString* const texts[] = {&record.chip,    &record.xtal,    &record.flashIf,
                              &record.memType, &record.memSize, &record.sdramMode};
    for (const TargetOptionList& list : TargetOptionLists)
        *texts[std::size_t(list.id)] = OptionEntryText(list.id, facts.options[list.id]);
    // A string_view need not end in a null character, so its size goes along.
    const std::string_view mode = WorkModeTexts[std::size_t(facts.mode)];
    record.mode = QString::fromLatin1(mode.data(), qsizetype(mode.size())).toLower();
    record.sectionName = facts.sectionName;
    record.sectionStart = facts.sectionStart;
    record.sectionSize = facts.sectionSize;
    record.fileName = facts.file;
    return record;
}

void FinishJobRecord(JobRecord* record, const JobRecordOutcome& outcome)
{
    record->end = QDateTime::currentDateTimeUtc();
    record->wireBytesSent = outcome.wire.sent;
    record->wireBytesReceived = outcome.wire.received;
    // The verdict counts only when a read-back was part of the job; without one the result is
    // "off", not a failure.
    if (!outcome.verified)
        record->verify = QStringLiteral("off");
    else if (outcome.verifyMatched)
        record->verify = QStringLiteral("passed");
    else
        record->verify = QStringLiteral("failed: ") + outcome.verifyDetail;
    record->status = outcome.result.text;
    record->stage = outcome.result.stage;
    record->exitCode = JobRecordExitCode(outcome.result.kind);
    record->board = outcome.board;
    // Without bytes sent or kept, size and SHA-256 stay unset and come out as null, while the
    // file's name remains.
    if (outcome.fileBytes) {
        record->fileSize = outcome.fileBytes->digest.length;
        record->fileSha256 = outcome.fileBytes->digest.sha256;
        if (outcome.fileBytes->wholeImage) {
            record->wholeImageOffset = outcome.fileBytes->offset;
            record->wholeImageFileSize = outcome.fileBytes->fileLength;
        }
    }
}

int JobRecordExitCode(JobResultKind kind)
{
    // These numbers must match ExitCode. 2 is missing because a usage error is found before a job
    // starts.
    switch (kind) {
    case JobResultKind::Completed: return 0;
    case JobResultKind::Failed: return 1;
    case JobResultKind::PortFailed: return 3;
    case JobResultKind::TimedOut: return 4;
    case JobResultKind::NotVerified: return 5;
    case JobResultKind::Cancelled: return 130;
    }
    return 1;
}

bool AppendJobRecord(const QString& path, const JobRecord& record, QString* error)
{
    // The line end goes into the same call as the record, so that both are appended as one piece.
    return AppendToFile(path, record.toJsonLine() + '\n', error);
}
