#pragma once

#include "widgets/dialogtemplate.h"

#include <array>
#include <utility>

// The main window's controls by their template ids. Each control of
// resources/downloaddlg.ui is named after its role; this table keeps the
// numeric id beside the name, for readers who know the controls by id, the
// heights of the dropped lists, and the names a screen reader speaks.
inline constexpr std::array<DialogControl, 19> MainWindowControls = {{
    {1004, "actionButton"},
    {1009, "serialPortList", 360, "Serial Port"},
    {1001, "modeList", 192, "Mode"},
    {1003, "sectionList", 177, "Section"},
    {1008, "browseButton", 0, "Choose file"},
    {1007, "optionPanelButton"}, // named by the option panel, which shows and hides the options
    {1010, "xtalList", 151, "Xtal"},
    {1000, "subProgressBar", 0, "Sub progress"},
    {1002, "fileEdit", 0, "File"},
    {1006, "mainProgressBar", 0, "Main progress"},
    {1014, "statusLine", 0, "Status"},
    {1013, "configEditor", 0, "Configuration"},
    {1015, "subProgressPercent", 0, "Sub progress percentage"},
    {1016, "mainProgressPercent", 0, "Main progress percentage"},
    {1018, "chipTypeList", 223, "Chip Type"},
    {1019, "memTypeList", 116, "Memory Type"},
    {1020, "memSizeList", 198, "Memory Size"},
    {1021, "sdramModeList", 116, "SDRAM Mode"},
    {1022, "flashIfList", 198, "Flash If"},
}};

// The template's labels and the controls they name.
inline constexpr std::pair<const char*, const char*> MainWindowLabels[] = {
    {"serialPortLabel", "serialPortList"},
    {"modeLabel", "modeList"},
    {"sectionLabel", "sectionList"},
    {"fileLabel", "fileEdit"},
    {"xtalLabel", "xtalList"},
    {"chipTypeLabel", "chipTypeList"},
    {"memTypeLabel", "memTypeList"},
    {"memSizeLabel", "memSizeList"},
    {"sdramModeLabel", "sdramModeList"},
    {"flashIfLabel", "flashIfList"},
    {"mainProgressCaption", "mainProgressBar"},
};

// The status bar, which start-up creates below the template's controls.
inline constexpr DialogControl StatusBarControl{100, "statusBar"};
