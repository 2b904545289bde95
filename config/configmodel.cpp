#include "config/configmodel.h"

#include "platform/profilestore.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace {

// Buffer sizes of the readings, in characters including the terminating zero.
constexpr int NumberBuffer = 256;
constexpr int TitleBuffer = 256;
constexpr int TextBuffer = 256;
constexpr int SegmentBuffer = 255;
// A path of the platform's full length.
constexpr int PathBuffer = 4096;
// A list of ports: room for a full gang named by long stable device names.
constexpr int PortListBuffer = 32768;
// A list of shifts: far more than a day has.
constexpr int ShiftListBuffer = 4096;

constexpr char ConfigSection[] = "Config";
constexpr char MainSection[] = "Main";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether a path lies inside folder, by its words and by the folders the
// system reaches: ".." must not climb out, nor may a link on the way lead
// elsewhere.
bool staysInside(const QString& path, const QString& folder)
{
    const auto inside = [](const QString& candidate, const QString& base) {
        return candidate == base || candidate.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + '/');
    };
    const QString cleanFolder = QDir::cleanPath(QDir(folder).absolutePath());
    if (!inside(QDir::cleanPath(path), cleanFolder))
        return false;
    // The deepest folder on the way that exists, as the system reaches it.
    QString reached = QFileInfo(path).absolutePath();
    while (!QFileInfo(reached).isDir() && reached.size() > cleanFolder.size())
        reached = QFileInfo(reached).absolutePath();
    const QString canonicalFolder = QFileInfo(cleanFolder).canonicalFilePath();
    const QString canonicalReached = QFileInfo(reached).canonicalFilePath();
    return canonicalFolder.isEmpty() || canonicalReached.isEmpty() ||
           inside(canonicalReached, canonicalFolder);
}

} // namespace

int ParseConfigDecimal(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Accumulate the magnitude with room to spare, then saturate.
    const std::int64_t limit = negative ? -std::int64_t(INT_MIN) : INT_MAX;
    std::int64_t magnitude = 0;
    // Clamping at each digit keeps the product inside 64 bits however long the text is. The
    // negative limit is 2147483648, so "-9999999999" stops there and gives INT_MIN.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::uint32_t ParseSectionHex(QByteArrayView text)
{
    std::uint64_t value = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "0x1F" runs as 0, 0, 1, 15 and gives 31: the x counts as a zero digit instead of ending
        // the loop.
        const int digit = i == 1 ? 0 : hexDigit(text[i]);
        if (digit < 0)
            break;
        value = std::min<std::uint64_t>(value * 16 + std::uint64_t(digit), UINT32_MAX);
    }
    return static_cast<std::uint32_t>(value);
}

bool IsWorkModePinned(int workModeSetting)
{
    return workModeSetting != ConfigModel::NotPinned;
}

bool IsSectionPinned(int sectionSetting, int segmentCount)
{
    // Expects a value from sectionSetting, which has already turned negatives into 99. With 4
    // segments, 3 locks the list and 4 leaves it free.
    return sectionSetting != ConfigModel::NotPinned && sectionSetting < segmentCount;
}

bool ConfigModel::load(const QString& iniPath, QString* error)
{
    IniFile ini;
    if (!ini.load(iniPath, error)) {
        m_ini = IniFile();
        return false;
    }
    m_ini = std::move(ini);
    return true;
}

int ConfigModel::ReadConfigValue(const QString& section, const QString& key, int defaultValue) const
{
    const QByteArray text = m_ini.readString(section.toUtf8(), key.toUtf8(), "", NumberBuffer);
    // Text without leading digits, such as "abc", is not empty, so it gives 0 here and does not
    // reach the profile store.
    if (!text.isEmpty())
        return ParseConfigDecimal(text);
    return ProfileStore::readInt(section, key, defaultValue);
}

QString ConfigModel::title() const
{
    return QString::fromUtf8(m_ini.readString(ConfigSection, "Title", "", TitleBuffer));
}

QString ConfigModel::jobRecordPath(const QString& programDir, QString* refusal) const
{
    const QString setting =
        QString::fromUtf8(m_ini.readString(ConfigSection, "JobRecord", "", PathBuffer)).trimmed();
    if (setting.isEmpty())
        return QString();
    // A server's URL ("postgresql://...") is no path of this machine.
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
    if (url.match(setting).hasMatch())
        return setting;
    const QString path = QDir(programDir).absoluteFilePath(setting);
    if (QDir::isRelativePath(setting) && !staysInside(path, programDir) && refusal)
        *refusal =
            QStringLiteral("The configuration's JobRecord=%1 leads out of the folder %2 that it counts "
                           "from; a relative record path must stay inside it.")
                .arg(setting, QDir::toNativeSeparators(programDir));
    return path;
}

QString ConfigModel::stationSetting() const
{
    return QString::fromUtf8(m_ini.readString(ConfigSection, "Station", "", NumberBuffer)).trimmed();
}

QString ConfigModel::shiftsSetting() const
{
    return QString::fromUtf8(m_ini.readString(ConfigSection, "Shifts", "", ShiftListBuffer)).trimmed();
}

bool ConfigModel::etcOptionsDisabled() const
{
    return ParseConfigDecimal(m_ini.readString(ConfigSection, "DisableEtcOpt", "", NumberBuffer)) != 0;
}

int ConfigModel::readLockSetting(const char* key) const
{
    const int value = ReadConfigValue(QLatin1String(ConfigSection), QLatin1String(key), NotPinned);
    return value < 0 ? NotPinned : value;
}

int ConfigModel::workModeSetting() const
{
    return readLockSetting("WorkMode");
}

int ConfigModel::sectionSetting() const
{
    return readLockSetting("Section");
}

QString ConfigModel::compressionSetting() const
{
    return QString::fromUtf8(m_ini.readString(ConfigSection, "Compression", "", TextBuffer));
}

std::optional<QString> ConfigModel::gangPortsSetting() const
{
    // Read through value() because readString cannot tell an absent key from an empty one; the cut
    // below applies readString's limit by hand.
    const std::optional<QByteArray> value = m_ini.value(ConfigSection, "GangPorts");
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value->left(PortListBuffer - 1));
}

int ConfigModel::initTimeMs() const
{
    return ReadConfigValue(QLatin1String(MainSection), QStringLiteral("InitTimeMS"), 500);
}

std::vector<SegmentInfo> ConfigModel::LoadSegmentTable() const
{
    // The platform's integer read; its 32-bit result is the signed count that
    // the table is built from, bounded to 0..MaxSegments.
    const QByteArray text = m_ini.readString(MainSection, "SegNumber", "", NumberBuffer);
    // "-1" wraps to 0xFFFFFFFF, becomes -1 as a signed count and is clamped to 0; "5000" is
    // clamped to 1024.
    const auto number = static_cast<std::int32_t>(text.isEmpty() ? 0u : ParseProfileInteger(text));
    const int count = std::clamp<int>(number, 0, MaxSegments);
    std::vector<SegmentInfo> table(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QByteArray name =
            m_ini.readString(MainSection, QByteArray("Seg") + QByteArray::number(i), "", SegmentBuffer);
        SegmentInfo& entry = table[static_cast<std::size_t>(i)];
        entry.name = QString::fromUtf8(name);
        // An entry without a name keeps its place with start and size 0, so the later entries
        // still match their key numbers.
        if (name.isEmpty())
            continue;
        entry.start = ParseSectionHex(m_ini.readString(name, "StartAddr", "", SegmentBuffer));
        entry.size = ParseSectionHex(m_ini.readString(name, "SegSize", "", SegmentBuffer));
    }
    return table;
}
