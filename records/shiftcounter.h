#pragma once

#include "records/recordtarget.h"
#include "records/shifts.h"
#include "records/sqlconnection.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <vector>

class ShiftCountReader;

// One station's boards in one shift, as the line's database holds them.
struct ShiftCount
{
    ShiftSpan span;
    qint64 passed = 0;
    qint64 failed = 0;
    // Empty when the database gave these counts; else why it could not be
    // read, and the counts are not known.
    QString error;
};
Q_DECLARE_METATYPE(ShiftCount)

// Counts the station's own boards of the current shift (records/shifts.h;
// without shifts, of the day) in the line's database that a record target
// names, for the window. The database is read on a thread of its own, with
// a connection of its own, so that neither a large database nor a server
// that does not answer holds up the caller's event loop. refresh() asks for
// a count (after each board, when forwarded units reach the server); while
// one runs, further requests make one more afterwards. A new shift is
// counted when it begins.
class ShiftCounter : public QObject
{
    Q_OBJECT

public:
    ShiftCounter(const RecordTarget& target, const QString& station, const std::vector<Shift>& shifts,
                 QObject* parent = nullptr);
    ~ShiftCounter() override;

    void refresh();

Q_SIGNALS:
    void counted(const ShiftCount& count);

private:
    void onCounted(const ShiftCount& count);

    std::vector<Shift> m_shifts;
    QThread m_thread;
    ShiftCountReader* m_reader = nullptr;
    bool m_counting = false;
    bool m_countAgain = false;
    QTimer m_nextShift;
};

// The counter's part on its thread, with the connection that belongs to
// that thread: opened at the first count, opened again after a failure (a
// server that went away and came back).
class ShiftCountReader : public QObject
{
    Q_OBJECT

public:
    ShiftCountReader(const RecordTarget& target, const QString& station)
        : m_target(target), m_station(station)
    {
    }

    // Counts the span's boards; the answer comes as counted().
    void count(const ShiftSpan& span);

Q_SIGNALS:
    void counted(const ShiftCount& count);

private:
    bool open(ShiftCount* count);
    bool countInto(const ShiftSpan& span, ShiftCount* count);

    RecordTarget m_target;
    QString m_station;
    SqlConnection m_connection;
};
