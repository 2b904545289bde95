#pragma once

#include "image/unitidentity.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <optional>
#include <set>

// The labels of the boards a station is about to flash, as the operator
// scans them (a barcode scanner types like a keyboard: a burst of
// characters ending in Enter). Both faces fill the same model: the window
// from its label fields (one per port of a gang, or the single port's),
// quorvell-cli from --label or from its standard input (one line per
// board). A station's port takes the label of its next board before it
// lets that board's boot ROM answer, and waits while there is none.
//
// A label is refused when it breaks the configuration's rules (CheckLabel:
// a control character, too long, not of [Unit] LabelPattern) or when it
// already belongs to another board: one waiting here, or one whose job
// runs on this station. A board back for rework is told by the line's
// database, which gives it its earlier identity.
class BoardLabels : public QObject
{
    Q_OBJECT

public:
    // A label for whichever port asks first (quorvell-cli's queue).
    static constexpr int AnyPort = -1;

    explicit BoardLabels(const UnitSettings& settings, QObject* parent = nullptr);

    // A scanned label, for one port (the window's field of that port) or
    // for AnyPort. The refusal, a sentence that names the label; empty when
    // it is taken. A port's earlier label that no board took yet is
    // replaced.
    QString offer(const QString& label, int port = AnyPort);
    // Drops the label waiting for port (the operator cleared its field).
    void clear(int port);
    // The label waiting for port; empty when none does.
    QString waiting(int port) const;

    // The next board on port takes its label: the port's own, else the
    // oldest of the queue. None while no label waits for it. The label is
    // then in hand until release().
    std::optional<QString> take(int port);
    // The board's job has ended: its label is free to come again (a board
    // back for rework).
    void release(const QString& label);

    // No further label will come (quorvell-cli's standard input has ended).
    void end();
    bool hasEnded() const { return m_ended; }

Q_SIGNALS:
    // A label came, was taken, or the input ended.
    void changed();
    // A port took its label (the window empties that port's field).
    void taken(int port, const QString& label);

private:
    bool isHeld(const QString& label) const;

    UnitSettings m_settings;
    std::map<int, QString> m_ports; // a port's own waiting label
    std::deque<QString> m_queue;    // labels for whichever port asks first
    std::multiset<QString> m_inHand;
    bool m_ended = false;
};
