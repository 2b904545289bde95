#pragma once

#include "records/sqlconnection.h"
#include "records/unitrow.h"

#include <QString>

#include <vector>

// The station's outbox: the SQLite database in the user's data folder where
// every finished board bound for a server is committed first (write-ahead
// log, full synchronous commits), and from which it is forwarded, in the
// order of its commits, and removed once the server holds it. Every window
// and command line of this user on this PC shares one outbox, each unit
// kept with the server (target) it is bound for; SQLite's own locking keeps
// them apart. Each thread uses an Outbox object of its own.
class Outbox
{
public:
    // <the user's data folder>/Quorvell/outbox.db: ~/.local/share on Linux,
    // %LOCALAPPDATA% on Windows.
    static QString defaultPath();

    // Opens (and first creates) the outbox at path; its folder is made when
    // missing. False with *error when it cannot be used.
    bool open(const QString& path, QString* error);
    const QString& path() const { return m_path; }

    // Commits one unit bound for target; when this returns true the unit
    // survives a killed process or a power loss.
    bool enqueue(const QString& target, const UnitRow& row, QString* error);

    // How many units wait for target; -1 when the outbox cannot be read.
    int waiting(const QString& target, QString* error = nullptr);

    struct Entry
    {
        qint64 seq = 0;
        UnitRow row; // empty when the stored unit cannot be read back
    };
    // The oldest units that wait for target, at most limit of them.
    std::vector<Entry> oldest(const QString& target, int limit, QString* error);
    // Removes units that the server holds now.
    bool remove(const std::vector<qint64>& seqs, QString* error);

private:
    bool prepare(QString* error);
    QString failure(const QString& what, const QString& why) const;

    SqlConnection m_connection;
    QString m_path;
};
