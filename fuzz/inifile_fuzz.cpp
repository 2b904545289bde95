// Fuzz target: the INI reader and the section table on arbitrary text. The
// reader must never crash, and what it yields must keep the table's and the
// buffers' bounds.
#include "config/configmodel.h"
#include "config/inifile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const ConfigModel model{IniFile(text)};
    if (model.ini().text() != text)
        std::abort();

    const std::vector<SegmentInfo> table = model.LoadSegmentTable();
    if (table.size() > std::size_t(ConfigModel::MaxSegments))
        std::abort();
    for (const SegmentInfo& entry : table) {
        // At most 254 bytes, so at most 254 characters however they decode.
        if (entry.name.size() > 254)
            std::abort();
    }

    // The [Config] readings that need no profile store, and the number rules
    // on every value a lookup can return.
    (void)model.title();
    (void)model.etcOptionsDisabled();
    const IniFile& ini = model.ini();
    for (const char* key : {"SegNumber", "Seg0", "InitTimeMS", "Title", "ChipType"}) {
        for (const char* section : {"Main", "Config", "All"}) {
            const QByteArray value = ini.readString(section, key, "default", 16);
            if (value.size() > 15)
                std::abort();
            (void)ParseConfigDecimal(value);
            (void)ParseSectionHex(value);
            (void)ParseProfileInteger(value);
        }
    }
    return 0;
}
