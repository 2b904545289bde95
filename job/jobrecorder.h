#pragma once

#include "job/jobrecord.h"

#include <QObject>
#include <QString>

#include <optional>

class JobSession;

// Keeps the job record of one job session: a front end tells it when a job
// starts and, once the session has ended it, how; what happened in between
// (the read-back's result, the bytes on the line, the bytes of the file that
// the job sent or kept) it follows on the session itself. With no record
// path it does nothing, so a front end can call it unconditionally.
class JobRecorder : public QObject
{
    Q_OBJECT

public:
    explicit JobRecorder(JobSession& session, QObject* parent = nullptr);

    // [Config] "JobRecord" or quorvell-cli's --record; empty: no record.
    // refusal, when not empty, is why that file is not to be written: every
    // job's end then tells it (end() returns false with it) and writes
    // nothing.
    void setPath(const QString& path, const QString& refusal = QString())
    {
        m_path = path;
        m_refusal = refusal;
    }
    QString path() const { return m_path; }

    // A job starts (before its port is opened, so that a port that cannot
    // be opened is recorded too).
    void begin(const JobRecordFacts& facts);
    // The job sends the image its session holds already (a station's next
    // board, whose image was prepared before it came): its bytes are the
    // record's.
    void usePreparedImage();
    // The job has ended with result: appends its line. False when the
    // record cannot be written; *error then names the file and says why. A
    // second end of the same job writes nothing.
    bool end(const JobResult& result, QString* error);

private:
    JobSession& m_session;
    QString m_path;
    QString m_refusal;
    bool m_inJob = false;
    WorkMode m_mode = WorkMode::Download;
    JobRecord m_record;
    std::optional<TakenBytes> m_fileBytes;
    bool m_verifyEnded = false;
    bool m_verifyMatched = false;
    QString m_verifyDetail;
};
