#pragma once

#include "station/stationplan.h"

#include <QStringList>

#include <vector>

class GangView;
class LabelField;
class PassFailMark;
class QCheckBox;
class QDialog;
class QLabel;

// The main window's station controls, which the dialog template does not
// hold. Every window has the "&Repeat" box beside the action button, and
// while it is checked the selected port's large pass/fail mark (left of the
// button) and its count of boards (below the box). Where the job record is
// a database, the station's count of the current shift runs below the
// action button (ShiftTally); it is hidden until then.
//
// With a gang ([Config] "GangPorts") the window takes the gang layout: the
// Serial Port list gives way to the gang's ports, the status line and the
// bars to the gang's count of boards, and the gang view (one row per port)
// runs below the template's controls across the whole width, the window
// growing by its height (eight rows show at once; more scroll). Without a
// gang the template's controls stay as they are.
//
// Where the configuration asks for each board's label ([Unit]
// LabelPattern), the window has a label field for the board about to be
// flashed: below the File line for a single port, in every row of a gang.
class StationLayout
{
public:
    // window: the main window, converted from its template.
    explicit StationLayout(QDialog* window);

    // The gang layout for these ports (already checked by CheckGangPorts),
    // with a label field in every row where labels are asked for.
    void showGang(const QStringList& portNames, bool labels);
    // The single port's label field; call after showGang when there is a
    // gang.
    void showLabelField();
    // The label fields, one per port; empty without labels.
    std::vector<LabelField*> labelFields() const;
    bool hasGang() const { return m_gangView != nullptr; }

    // The gang view spans the window's width; called when the width changes.
    void place();

    QCheckBox* repeatBox() const { return m_repeatBox; }
    PassFailMark* mark() const { return m_mark; }
    QLabel* tally() const { return m_tally; }
    QLabel* shiftTally() const { return m_shiftTally; }
    GangView* gangView() const { return m_gangView; }

private:
    void showSinglePortResult(bool shown);

    QDialog* m_window;
    QCheckBox* m_repeatBox = nullptr;
    PassFailMark* m_mark = nullptr;
    QLabel* m_tally = nullptr;
    QLabel* m_shiftTally = nullptr;
    GangView* m_gangView = nullptr;
    QLabel* m_gangPorts = nullptr;
    LabelField* m_labelField = nullptr;
    QStringList m_portNames;
};
