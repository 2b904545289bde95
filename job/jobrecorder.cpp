/*
 * Collects the facts of a running job from its session's signals and its front end, and hands the
 * finished record to the sink. begin() clears what the job before left, so usePreparedImage() and
 * noteBoard() have to come after it and before end(). m_inJob gates the collecting of image bytes
 * and the storing.
 */
#include "job/jobrecorder.h"

#include "job/jobsession.h"

JobRecorder::JobRecorder(JobSession& session, QObject* parent) : QObject(parent), m_session(session)
{
    connect(&m_session, &JobSession::verifyFinished, this, [this](bool matches, const QString& detail) {
        m_verifyEnded = true;
        m_verifyMatched = matches;
        m_verifyDetail = detail;
    });
    // The bytes the job sends are those its image was made of.
    connect(&m_session, &JobSession::imageReady, this, [this] {
        // A dump's bytes are taken in end() instead, so an image that becomes ready then is
        // ignored.
        if (m_inJob && m_mode == WorkMode::Download)
            m_fileBytes = m_session.preparedImage().taken;
    });
}

void JobRecorder::begin(const JobRecordFacts& facts)
{
    // A refusal counts as well, so that end() can report it even without a sink.
    m_inJob = m_sink != nullptr || !m_refusal.isEmpty();
    m_verifyEnded = false;
    m_verifyMatched = false;
    m_verifyDetail.clear();
    m_mode = facts.mode;
    m_fileBytes.reset();
    m_board = BoardFacts();
    m_record = m_inJob ? BeginJobRecord(facts) : JobRecord();
}

void JobRecorder::usePreparedImage()
{
    if (m_inJob && m_mode == WorkMode::Download && m_session.preparedImage().ok())
        m_fileBytes = m_session.preparedImage().taken;
}

bool JobRecorder::end(const JobResult& result, QString* error)
{
    if (!m_inJob)
        return true;
    // Cleared before anything can fail: a second end() returns true and stores nothing.
    m_inJob = false;
    if (!m_refusal.isEmpty()) {
        if (error)
            *error = m_refusal;
        return false;
    }
    // A dump keeps bytes only when it completed, which its file knows.
    if (m_mode == WorkMode::Dump) {
        if (const std::optional<FileDigest> digest = m_session.shared().m_fileDump.finishedDigest()) {
            TakenBytes kept;
            kept.digest = *digest;
            kept.fileLength = digest->length;
            m_fileBytes = kept;
        }
    }
    JobRecordOutcome outcome;
    outcome.wire = m_session.wireBytes();
    // A read-back that never reported its result is recorded as "off".
    outcome.verified = m_verifyEnded;
    outcome.verifyMatched = m_verifyMatched;
    outcome.verifyDetail = m_verifyDetail;
    outcome.result = result;
    outcome.fileBytes = m_fileBytes;
    outcome.board = m_board;
    FinishJobRecord(&m_record, outcome);
    return m_sink->store(m_record, error);
}
