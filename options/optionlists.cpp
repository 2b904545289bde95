/*
 * Moves the six option positions between configuration, profile store and parameter record.
 * Settings are read into a TargetOptionPositions, which can be checked against the entry lists,
 * saved, or converted to the record's codes and bytes. Reading, saving and converting do not
 * reject a position outside its list, so a caller must consult firstOutOfRange() before a job uses
 * the record.
 */
#include "options/optionlists.h"

#include "config/configmodel.h"
#include "platform/profilestore.h"

namespace {

const QString ConfigSection = QStringLiteral("Config");

// The order in which a change saves the positions to the profile store.
constexpr TargetOption SaveOrder[] = {
    TargetOption::ChipType, TargetOption::Xtal,      TargetOption::MemType,
    TargetOption::MemSize,  TargetOption::SdramMode, TargetOption::FlashIf,
};

std::uint8_t lowByte(int position)
{
    return static_cast<std::uint8_t>(position & 0xFF);
}

} // namespace

const TargetOptionList& OptionList(TargetOption option)
{
    // The enum value is the row number, so TargetOption and TargetOptionLists must keep the same
    // order.
    return TargetOptionLists[std::size_t(option)];
}

bool IsInList(TargetOption option, int position)
{
    return position >= 0 && std::size_t(position) < OptionList(option).entries.size();
}

std::optional<TargetOption> TargetOptionPositions::firstOutOfRange() const
{
    // Table order decides which option is named when several are out of range.
    for (const TargetOptionList& list : TargetOptionLists) {
        if (!IsInList(list.id, (*this)[list.id]))
            return list.id;
    }
    return std::nullopt;
}

QString OptionEntryText(TargetOption option, int position)
{
    if (!IsInList(option, position))
        return QString();
    const std::string_view entry = OptionList(option).entries[std::size_t(position)];
    return QString::fromLatin1(entry.data(), qsizetype(entry.size()));
}

TargetOptionPositions ReadTargetOptionSettings(const ConfigModel& config)
{
    TargetOptionPositions positions;
    for (const TargetOptionList& list : TargetOptionLists)
        positions[list.id] = config.ReadConfigValue(ConfigSection, QLatin1String(list.configKey), 0);
    return positions;
}

void SaveTargetOptionPositions(const TargetOptionPositions& positions)
{
    // An option missing from SaveOrder would not be saved, so a new one must be added there too.
    for (TargetOption option : SaveOrder)
        ProfileStore::writeInt(ConfigSection, QLatin1String(OptionList(option).configKey), positions[option]);
}

void ApplyTargetOptions(const TargetOptionPositions& positions, TargetParams* params)
{
    params->chipCode = ChipCodeFromIndex(positions[TargetOption::ChipType]);
    const int xtal = positions[TargetOption::Xtal];
    // The range check keeps -1 from indexing outside XtalTexts; position 1, "13.5 MHz", gives
    // 13500.
    params->xtalKHz = IsInList(TargetOption::Xtal, xtal) ? XtalKHzFromText(XtalTexts[std::size_t(xtal)]) : 0;
    // A position of -1 becomes 255 in each of these four bytes.
    params->memType = lowByte(positions[TargetOption::MemType]);
    params->memSize = lowByte(positions[TargetOption::MemSize]);
    params->sdramMode = lowByte(positions[TargetOption::SdramMode]);
    params->flashIf = lowByte(positions[TargetOption::FlashIf]);
}

void ApplyProtectedRange(const ConfigModel& config, TargetParams* params)
{
    // A negative reading wraps modulo 2^32, so -1 becomes 0xFFFFFFFF.
    params->protectedStart = static_cast<std::uint32_t>(
        config.ReadConfigValue(ConfigSection, QStringLiteral("ProtectedStart"), 0));
    params->protectedLen =
        static_cast<std::uint32_t>(config.ReadConfigValue(ConfigSection, QStringLiteral("ProtectedLen"), 0));
}

QString TargetOptionSummary(const TargetOptionPositions& positions)
{
    QString summary;
    for (const TargetOptionList& list : TargetOptionLists)
        summary += OptionEntryText(list.id, positions[list.id]) + QStringLiteral(" / ");
    return summary;
}

QString PositionOutsideListText(TargetOption option, int position)
{
    // The sentence has no full stop, because OptionPanel::missingSelectionText() adds one before
    // the remedy.
    return QStringLiteral("The configuration or the profile store selects position %1 of the %2 list, "
                          "which has no such entry")
        .arg(position)
        .arg(QLatin1String(OptionList(option).label));
}
