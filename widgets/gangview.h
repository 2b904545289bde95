#pragma once

#include "widgets/passfailmark.h"

#include <QScrollArea>
#include <QStringList>

#include <vector>

class LabelField;
class QLabel;
class QProgressBar;
class Station;

// The window's view of a gang: one row per port, with the port's name, its
// large pass/fail mark, its status text (the whole text as the row's
// tooltip), the progress of the job's phase and of the whole job, and the
// count of boards passed and failed on that port. It follows a station's
// ports and only shows what they report; rows keep what they show when the
// station has gone, until the next one starts.
//
// A failure is shown in its port's row, never in a box: the workers of a
// gang would otherwise pile boxes on the operator, one per failing board.
// In a loop a row keeps its last board's mark and text while its port waits
// for the next board. Where the configuration asks for each board's label,
// every row has a field for the label of its port's next board.
class GangView : public QScrollArea
{
    Q_OBJECT

public:
    GangView(const QStringList& portNames, bool labels, QWidget* parent = nullptr);

    int rowCount() const { return int(m_rows.size()); }
    // The height that shows this many rows (and the header) without
    // scrolling.
    int heightFor(int rows) const;

    // Shows the station's ports from now on, row i for port i.
    void follow(Station& station);

    // The boards passed and failed on every row together, since the window
    // opened.
    int passed() const;
    int failed() const;

    // What a row shows, for the window's tests and benchmarks.
    PassFailMark::Mark mark(int row) const;
    QString statusText(int row) const;
    QString countsText(int row) const;
    // The row's label field; null without labels.
    LabelField* labelField(int row) const { return m_rows[std::size_t(row)].label; }

Q_SIGNALS:
    // A board has ended on some row.
    void countsChanged();

private:
    struct Row
    {
        QLabel* name = nullptr;
        LabelField* label = nullptr;
        PassFailMark* mark = nullptr;
        QLabel* status = nullptr;
        QProgressBar* sub = nullptr;
        QProgressBar* main = nullptr;
        QLabel* counts = nullptr;
        QString status_;    // the whole status text
        QString lastResult; // the last board's end, while its mark shows
        int passed = 0;
        int failed = 0;
        // The counts of the stations before the one followed now: a row
        // counts every board of its port while the window is open.
        int earlierPassed = 0;
        int earlierFailed = 0;
    };

    void setStatus(Row& row, const QString& text);
    void setCounts(Row& row, int passed, int failed);

    std::vector<Row> m_rows;
    QWidget* m_header = nullptr;
};
