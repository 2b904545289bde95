#pragma once

#include <array>
#include <string_view>

// The main window's controls by their template ids. Each control of
// resources/downloaddlg.ui is named after its role; this table keeps the
// numeric id beside the name, for readers who know the controls by id.
// A drop-down list also carries the height of its dropped list, in dialog
// units, which the .ui file cannot hold.
struct ControlId
{
    int id;
    std::string_view objectName;
    int dropDownHeight; // dialog units; 0 for controls that do not drop down
};

inline constexpr std::array<ControlId, 19> MainWindowControls = {{
    {1004, "actionButton", 0},       {1009, "serialPortList", 360},    {1001, "modeList", 192},
    {1003, "sectionList", 177},      {1008, "browseButton", 0},        {1007, "optionPanelButton", 0},
    {1010, "xtalList", 151},         {1000, "subProgressBar", 0},      {1002, "fileEdit", 0},
    {1006, "mainProgressBar", 0},    {1014, "statusLine", 0},          {1013, "configEditor", 0},
    {1015, "subProgressPercent", 0}, {1016, "mainProgressPercent", 0}, {1018, "chipTypeList", 223},
    {1019, "memTypeList", 116},      {1020, "memSizeList", 198},       {1021, "sdramModeList", 116},
    {1022, "flashIfList", 198},
}};

// The status bar, which start-up creates below the template's controls.
inline constexpr ControlId StatusBarControl{100, "statusBar", 0};
