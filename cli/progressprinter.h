#pragma once

#include "cli/phaseestimate.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

// Shows the jobs' status texts and their two percentages on stderr, one row
// per port. On a terminal each row is a live line redrawn in place (a single
// port's with a carriage return, a gang's as a block at the bottom, redrawn
// with cursor movement), and shows the elapsed time and the time left in
// the current phase. Otherwise each change is a plain line, prefixed with
// the port's name in a gang, so that logs of a production line read well; a
// single port's plain lines are the same as ever. In a gang a port's
// sub-progress alone is written at most once a second (and its last value
// when the port's job ends), so that many ports neither flood a log nor keep
// the program busy writing it.
class ProgressPrinter
{
public:
    // labels: the ports' names, one per row; a single row has no prefix.
    ProgressPrinter(std::FILE* out, bool live, const QStringList& labels = {QString()});
    ~ProgressPrinter();

    int rows() const { return int(m_rows.size()); }
    bool isLive() const { return m_live; }

    // The row's job starts (again, for a loop's next board): its elapsed
    // time counts from now.
    void startClock(int row);
    void setStatus(int row, const QString& text);
    void setSub(int row, int percent);
    void setMain(int row, int percent);
    // The row's job has ended: what it shows last is drawn and stays.
    void endRow(int row);

    // A line of its own for one port (an error, a note), prefixed with its
    // name in a gang; live rows are redrawn below it.
    void message(int row, const QString& text);
    // A line of its own that concerns every port.
    void message(const QString& text);

    // Live output: draws what changed since the last call; the elapsed
    // times change once a second. A front end calls it a few times a second.
    void refresh();
    // Ends the live rows, leaving their last state on screen.
    void finish();

private:
    struct Row
    {
        QString label;
        QString status;
        int sub = 0;
        int main = 0;
        QElapsedTimer clock;
        std::int64_t endedMs = -1; // the elapsed time at the end; -1 while running
        PhaseEstimate phase;
        bool changed = false;
        QString lastShown; // the progress part as last shown
        // A gang's plain lines: the status and main progress last written,
        // and when, so that a change of the sub-progress alone waits.
        QString statusShown;
        int mainShown = -1;
        std::int64_t shownMs = -1;
    };

    QString progressText(const Row& row) const;
    QString liveText(const Row& row) const;
    void onChanged(int row);
    void writePlain(int row, bool force = false);
    void drawLive();
    void clearLive();
    void writeLines(const QString& prefix, const QString& text);
    QString fitted(const QString& line) const;

    std::FILE* m_out;
    bool m_live;
    std::vector<Row> m_rows;
    int m_labelWidth = 0;
    // Live output: a single row's line is open (no line end yet), or a
    // gang's block of that many lines stands above the cursor.
    bool m_lineOpen = false;
    int m_blockLines = 0;
    std::int64_t m_lastSecond = -1;
};

// One line as it goes to the terminal: control characters that a text
// carries (a file name's escape sequence, a stray line end) are written as
// \xNN, so that only the printer itself moves the cursor.
QByteArray TerminalBytes(const QString& line);

// "1:05", or "1:02:03" from an hour on.
QString ClockText(std::int64_t ms);
