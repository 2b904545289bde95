#pragma once

#include <QString>

#include <vector>

class QSqlDatabase;

// A board found in the line's database by what is printed on it or written
// into it: its label, its serial number or its MAC address, with every job
// that any of them names (a board back for rework has several) and the
// values the identity pools issued to it.
struct FoundBoard
{
    QString label;
    QString serial;
    QString mac;

    struct Value
    {
        QString kind; // "serial", "mac"
        QString text;
        QString state; // reserved, committed, spoiled, returned
        QString pool;
        QString station;
        QString unitId; // the job that reserved it
        QString reservedAt;
        QString changedAt;
    };
    std::vector<Value> values;

    struct Job
    {
        QString unitId;
        QString station;
        QString portName;
        QString startedAt;
        QString endedAt;
        QString mode;
        QString sectionName;
        int exitCode = 0;
        QString stage;
        QString status;
        QString verify;
        QString label;
        QString serial;
        QString mac;
        QString identityOutcome;
        QString imageSha256;
    };
    std::vector<Job> jobs; // in the order they started

    bool found() const { return !jobs.empty() || !values.empty(); }
};

// The board that text names: a label, a serial, or a MAC address (in any
// case, with ':' or '-'). An empty board when none does; false with *error
// naming where when the database cannot be read.
bool FindBoard(QSqlDatabase& db, const QString& where, const QString& text, FoundBoard* board,
               QString* error);
