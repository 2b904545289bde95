#pragma once

#include "records/report.h"

#include <QVariant>

#include <vector>

// What a report counts of one set of boards as they stream out of the
// database (records/report.cpp): the boards, passed and failed, their
// seconds, the first start and the last end. Times stay as the database
// gives them, as text in UTC (ISO 8601 on SQLite, PostgreSQL's own form in
// its session's zone UTC) whose order is the times' order, until the
// figures are made.
class BoardTally
{
public:
    // keepSeconds: every board's seconds are kept for the percentiles.
    explicit BoardTally(bool keepSeconds = false) : m_keepSeconds(keepSeconds) {}

    void add(bool passed, double seconds, const QVariant& start, const QVariant& end);
    qint64 boards() const { return m_boards; }
    const QVariant& firstStart() const { return m_first; }

    // The figures; the median and 95th percentile interpolate between the
    // boards around them, as PostgreSQL's percentile_cont does.
    ReportFigures figures() const;

private:
    bool m_keepSeconds;
    qint64 m_boards = 0;
    qint64 m_passed = 0;
    double m_totalSeconds = 0;
    std::vector<double> m_seconds;
    QVariant m_first;
    QVariant m_last;
};

// Whether the database's time a comes before b.
bool EarlierTime(const QVariant& a, const QVariant& b);
// A moment from the database, in UTC.
QDateTime InstantOf(const QVariant& value);
