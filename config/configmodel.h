#pragma once

#include "config/inifile.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One entry of the flash section table.
struct SegmentInfo
{
    QString name;            // at most 254 characters
    std::uint32_t start = 0; // flash start address ("StartAddr")
    std::uint32_t size = 0;  // length in bytes ("SegSize")
};

// What the configuration text means. Numbers in [Config] are decimal and
// fall back to the per-user profile store when the text does not give them;
// section addresses and sizes are hexadecimal.
//
// The text is read once (load); the file does not change while the program
// runs, so later readings, such as the locks after every job, see the same
// values.
class ConfigModel
{
public:
    // The value that leaves the Mode or Section list free.
    static constexpr int NotPinned = 99;
    // Bound of the section table: a larger "SegNumber" gives this many.
    static constexpr int MaxSegments = 1024;

    ConfigModel() = default;
    explicit ConfigModel(IniFile ini) : m_ini(std::move(ini)) {}

    // Reads the temporary INI file. On failure *error (when given) names the
    // file and the model stays empty; the caller must not go on as if the
    // text were empty.
    bool load(const QString& iniPath, QString* error = nullptr);

    const IniFile& ini() const { return m_ini; }

    // The decimal value of the key when the text gives it (a key with an
    // empty value counts as absent), else the profile store's value for the
    // same section and key, else defaultValue.
    int ReadConfigValue(const QString& section, const QString& key, int defaultValue) const;

    // [Config] "Title" (at most 255 characters); empty when not given.
    QString title() const;
    // [Config] "JobRecord": where every job's record goes, a relative path
    // counting from programDir (the executable's directory), a URL (a
    // scheme and "://") as written; empty when not given. Only the text
    // gives it: a record is the production line's setting, not the
    // operator's. A relative path stays inside programDir: one that leads
    // out of it (through "..", or through a link to a folder elsewhere) is
    // refused, *refusal (when given) says why, and the path is still
    // returned so that the refusal can be told with it.
    QString jobRecordPath(const QString& programDir, QString* refusal = nullptr) const;
    // [Config] "Station": the station's name in the line's records, as
    // written (blanks around it removed); empty when not given.
    QString stationSetting() const;
    // [Config] "Shifts" as written (blanks around it removed): the shifts'
    // start times and names for the line's reports and the window's shift
    // counts ("06:00 Early, 14:00 Late, 22:00 Night"); empty when not given.
    // What it means is the records' (records/shifts.h).
    QString shiftsSetting() const;
    // [Config] "DisableEtcOpt" non-zero: the option panel button is disabled.
    // Not taken from the profile store.
    bool etcOptionsDisabled() const;
    // [Config] "WorkMode" and "Section" (default 99). A negative value, which
    // would lock a list on no entry at all, reads as 99.
    int workModeSetting() const;
    int sectionSetting() const;
    // [Config] "Compression" as written (at most 255 characters); empty when
    // not given. Not taken from the profile store, which holds numbers only.
    // What it means is the image preparation's (ConfiguredCompression).
    QString compressionSetting() const;
    // [Config] "GangPorts" as written (blanks around it removed): the ports
    // that the window drives at once, one row each. Nothing when the key is
    // absent; a key present with an empty value gives "". Only the text
    // gives it, as the production line's setting; what the list may hold is
    // the gang's rule (station/gangports.h).
    std::optional<QString> gangPortsSetting() const;
    // [Main] "InitTimeMS" (default 500).
    int initTimeMs() const;

    // The flash section table: "SegNumber" entries (bounded to
    // 0..MaxSegments), named by the "Seg<i>" keys of [Main], with the
    // "StartAddr" and "SegSize" of the section of that name.
    std::vector<SegmentInfo> LoadSegmentTable() const;

private:
    int readLockSetting(const char* key) const;

    IniFile m_ini;
};

// The Mode list is locked when "WorkMode" is not 99.
bool IsWorkModePinned(int workModeSetting);
// The Section list is locked when "Section" is not 99 and names an entry of
// a table of segmentCount entries.
bool IsSectionPinned(int sectionSetting, int segmentCount);

// Decimal value of a configuration number: leading blanks, an optional sign,
// then digits up to the first character that is not one; no digits give 0
// ("0x100" gives 0). Values beyond 32 bits saturate.
int ParseConfigDecimal(QByteArrayView text);

// Value of a "StartAddr" or "SegSize" text. The stored form carries the
// prefix "0x", so the second character is taken as "0" whatever it is
// ("12345" reads 0x10345); a text of one character is that single digit.
// Hexadecimal digits up to the first other character; beyond 32 bits gives
// 0xFFFFFFFF.
std::uint32_t ParseSectionHex(QByteArrayView text);
