#pragma once

#include <QComboBox>
#include <QString>

class ConfigModel;

// The window's Serial Port list: filled from the port directory in the
// list's sorted order, each item's device shown as its tooltip, and the
// operator's choice kept across runs.
//
// The choice is saved as a list position ("COM", which configurations pin
// by position) and also by name: a newly plugged adapter can shift the
// positions, and the next start would then pick another board's port. When
// the configuration does not pin "COM" and the saved name is offered, the
// name wins.
// The Serial Port list's control: it reads the ports again each time the
// operator opens it, so that an adapter plugged in while the program runs
// is offered, and keeps the selection on the port's name.
class SerialPortComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void showPopup() override;
};

namespace SerialPortList {

// Adds the ports of EnumSerialPorts() to list (a sorted list: alphabetical,
// so COM10 stands before COM2), each with its device as tooltip.
void FillPortList(QComboBox* list);

// Fills the list again from the ports present now; the selected name stays
// selected when it is still offered.
void RefreshPortList(QComboBox* list);

// Selects the saved choice: the configured or saved position, or the saved
// name when the configuration does not pin the position. A position
// outside the list leaves it without a selection.
void RestoreSelection(QComboBox* list, const ConfigModel& config);

// Saves the current position (-1 without a selection) and the name.
void SaveSelection(const QComboBox* list);

// The number n of the selected "COMn": the digits after the first three
// characters, 0 without digits or without a selection.
unsigned SelectedPortNumber(const QComboBox* list);

} // namespace SerialPortList
