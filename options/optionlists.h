#pragma once

#include "engine/protocol/targetparams.h"
#include "options/optioncatalog.h"

#include <QString>

#include <array>
#include <optional>
#include <span>
#include <string_view>

class ConfigModel;

// The six target option lists as both front ends know them: the label the
// window shows, the [Config] key (also the profile store's name) that keeps
// a list's position, the command-line option, and the entries. The window's
// option panel and quorvell-cli read, save and turn positions into the
// parameter record only through this table, so the two never disagree on
// what a position means.

enum class TargetOption { ChipType, Xtal, FlashIf, MemType, MemSize, SdramMode };

struct TargetOptionList
{
    TargetOption id;
    const char* label;     // "Chip Type"
    const char* configKey; // "ChipType"
    const char* cliOption; // "chip"
    std::span<const std::string_view> entries;
};

// In the order of the option summary (and of the panel, top to bottom).
inline constexpr std::array<TargetOptionList, 6> TargetOptionLists = {{
    {TargetOption::ChipType, "Chip Type", "ChipType", "chip", ChipModelTable},
    {TargetOption::Xtal, "Xtal", "XTAL", "xtal", XtalTexts},
    {TargetOption::FlashIf, "Flash If", "FlashIF", "flash-if", FlashIfTexts},
    {TargetOption::MemType, "Memory Type", "MemType", "mem-type", MemTypeTexts},
    {TargetOption::MemSize, "Memory Size", "MemSize", "mem-size", MemSizeTexts},
    {TargetOption::SdramMode, "SDRAM Mode", "SdramModel", "sdram-mode", SdramModeTexts},
}};

const TargetOptionList& OptionList(TargetOption option);

// One list position per option, indexed by TargetOption; -1 is a list
// without a selection.
class TargetOptionPositions
{
public:
    int& operator[](TargetOption option) { return m_positions[std::size_t(option)]; }
    int operator[](TargetOption option) const { return m_positions[std::size_t(option)]; }

    // The first option whose position names no entry of its list.
    std::optional<TargetOption> firstOutOfRange() const;

private:
    std::array<int, 6> m_positions{};
};

// Whether position names an entry of the option's list.
bool IsInList(TargetOption option, int position);

// The text of a list's entry, empty for a position outside the list.
QString OptionEntryText(TargetOption option, int position);

// The positions that the configuration text gives, else the profile store,
// else 0 (the first entry).
TargetOptionPositions ReadTargetOptionSettings(const ConfigModel& config);

// Saves all six positions in the profile store, whichever changed.
void SaveTargetOptionPositions(const TargetOptionPositions& positions);

// Writes the chip code, the crystal frequency and the four option bytes of
// the record. A list without a selection gives no valid value (the low
// byte of -1, a crystal of 0); a job start refuses it (firstOutOfRange()).
void ApplyTargetOptions(const TargetOptionPositions& positions, TargetParams* params);

// [Config] "ProtectedStart" and "ProtectedLen" (default 0) into the record.
void ApplyProtectedRange(const ConfigModel& config, TargetParams* params);

// The status bar's summary: the shown text of every list, in table order,
// each followed by " / "; a list without a selection shows an empty text.
QString TargetOptionSummary(const TargetOptionPositions& positions);

// The first sentence of the refusal of a job whose configured or saved
// position has no entry in its list; each front end adds what to do.
QString PositionOutsideListText(TargetOption option, int position);
