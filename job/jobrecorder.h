#pragma once

#include "job/jobrecord.h"
#include "job/jobrecordsink.h"

#include <QObject>
#include <QString>

#include <optional>

class JobSession;

// Keeps the job record of one job session: a front end tells it when a job
// starts and, once the session has ended it, how; what happened in between
// (the read-back's result, the bytes on the line, the bytes of the file that
// the job sent or kept) it follows on the session itself, and at the end it
// hands the record to its sink. With no sink it does nothing, so a front
// end can call it unconditionally.
class JobRecorder : public QObject
{
    Q_OBJECT

public:
    explicit JobRecorder(JobSession& session, QObject* parent = nullptr);

    // Where the records go (the front end's record store, which outlives
    // the recorder); null: no record.
    void setSink(JobRecordSink* sink) { m_sink = sink; }
    // Why the records are not to be written (a configured path that leads
    // out of its folder); empty: they are. Every job's end then tells it
    // (end() returns false with it) and keeps nothing.
    void setRefusal(const QString& refusal) { m_refusal = refusal; }

    // A job starts (before its port is opened, so that a port that cannot
    // be opened is recorded too).
    void begin(const JobRecordFacts& facts);
    // The job sends the image its session holds already (a station's next
    // board, whose image was prepared before it came): its bytes are the
    // record's.
    void usePreparedImage();
    // The board's own label and identity, as the station port knows them
    // once the job has ended; before end().
    void noteBoard(const BoardFacts& board) { m_board = board; }
    // The job has ended with result: hands its record to the sink. False
    // when the record cannot be kept; *error then names where it was to go
    // and says why. A second end of the same job writes nothing.
    bool end(const JobResult& result, QString* error);
    // The identity of the job begun last; empty without a sink.
    QString unitId() const { return m_record.unitId; }

private:
    JobSession& m_session;
    JobRecordSink* m_sink = nullptr;
    QString m_refusal;
    bool m_inJob = false;
    WorkMode m_mode = WorkMode::Download;
    JobRecord m_record;
    std::optional<TakenBytes> m_fileBytes;
    BoardFacts m_board;
    bool m_verifyEnded = false;
    bool m_verifyMatched = false;
    QString m_verifyDetail;
};
