#pragma once

#include "options/optionlists.h"

#include <QObject>

#include <array>

class ConfigModel;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

// The target option panel at the right edge of the main window: the six
// option lists, their restore at start-up and their save on every change,
// the parameter record's option fields, the summary in the status bar, and
// the button that shows and hides the panel.
class OptionPanel : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        // Indexed by TargetOption: 1018, 1010, 1022, 1019, 1020, 1021.
        std::array<QComboBox*, 6> lists;
        QPushButton* toggleButton; // 1007
        QWidget* window;           // narrowed and widened by the toggle
        int panelStripWidth;       // pixels that the toggle takes away
    };

    OptionPanel(const Controls& controls, TargetParams& params, QObject* parent = nullptr);

    // Start-up: the 23 chip names in table order.
    void fillChipList();
    // Start-up: selects the configured or saved position of one list (out
    // of its range: no selection), and keeps it for the refusal text.
    void restore(TargetOption option, const ConfigModel& config);
    // Start-up: "DisableEtcOpt" disables the toggle button for good.
    void applyDisableEtcOpt(bool disabled);

    // Reads the six positions, saves them all, writes the record's option
    // fields and refreshes the summary. Every list's change and every job
    // start comes here.
    void OnSelchangeTargetOption();
    void ShowOptionSummary();
    void ToggleOptionPanel();

    // Enables or disables the lists a job may not change; the SDRAM Mode
    // list is created disabled and never enabled.
    void setListsEnabled(bool enabled);

    // Where the summary goes: part 1 of the status bar.
    void setSummaryLabel(QLabel* label) { m_summary = label; }

    TargetOptionPositions positions() const;
    // The refusal of a job start when a list has no selection; empty when
    // every list has one.
    QString missingSelectionText() const;

private:
    void showToggleButton();
    QComboBox* list(TargetOption option) const { return m_controls.lists[std::size_t(option)]; }

    Controls m_controls;
    TargetParams& m_params;
    QLabel* m_summary = nullptr;
    TargetOptionPositions m_restored;
    bool m_etcOptionsDisabled = false;
    // The template opens with the panel shown; start-up closes it.
    bool m_panelShown = true;
};
