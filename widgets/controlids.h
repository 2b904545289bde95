#pragma once

#include "widgets/dialogtemplate.h"

#include <array>

// The main window's controls by their template ids. Each control of
// resources/downloaddlg.ui is named after its role; this table keeps the
// numeric id beside the name, for readers who know the controls by id, and
// the heights of the dropped lists.
inline constexpr std::array<DialogControl, 19> MainWindowControls = {{
    {1004, "actionButton"},       {1009, "serialPortList", 360}, {1001, "modeList", 192},
    {1003, "sectionList", 177},   {1008, "browseButton"},        {1007, "optionPanelButton"},
    {1010, "xtalList", 151},      {1000, "subProgressBar"},      {1002, "fileEdit"},
    {1006, "mainProgressBar"},    {1014, "statusLine"},          {1013, "configEditor"},
    {1015, "subProgressPercent"}, {1016, "mainProgressPercent"}, {1018, "chipTypeList", 223},
    {1019, "memTypeList", 116},   {1020, "memSizeList", 198},    {1021, "sdramModeList", 116},
    {1022, "flashIfList", 198},
}};

// The status bar, which start-up creates below the template's controls.
inline constexpr DialogControl StatusBarControl{100, "statusBar"};
