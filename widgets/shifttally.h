#pragma once

#include "records/shiftcounter.h"

#include <QObject>
#include <QString>

#include <memory>

class ConfigModel;
class QLabel;

// The window's count of the station's own boards in the current shift, as
// the line's database holds them: "Shift Late: 120 passed · 3 failed ·
// 97.6 %" ("Today: ..." without [Config] Shifts), beside the count of the
// boards since the window opened. Shown only where the job record is a
// database (an SQLite file or a server); the counting runs on the
// counter's own thread (records/shiftcounter.h), so the window never waits
// for the database. A count that cannot be read keeps the last one shown
// and says why in the tooltip.
class ShiftTally : public QObject
{
    Q_OBJECT

public:
    // The tally of the configuration's job record (relative to programDir)
    // in label, or null where the record is no database.
    static std::unique_ptr<ShiftTally> forConfiguration(const ConfigModel& config, const QString& programDir,
                                                        QLabel* label);
    ~ShiftTally() override;

    // Counts again: after a board, when records reach the server.
    void refresh();

private:
    ShiftTally(const RecordTarget& target, const QString& station, const std::vector<Shift>& shifts,
               QLabel* label);
    void show(const ShiftCount& count);

    QLabel* m_label;
    QString m_source;
    QString m_note; // what the tooltip says first: shifts that cannot be read
    std::unique_ptr<ShiftCounter> m_counter;
    bool m_counted = false; // a count has been shown
};

// The tally's text of a count: "Shift Late: 120 passed · 3 failed · 97.6 %".
QString ShiftTallyText(const ShiftCount& count);
