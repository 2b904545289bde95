/*
 * Parses INI text into an ordered list of sections with their entries and answers lookups from it.
 * Both the constructor and load set m_text and then call parse, which appends to m_sections and so
 * needs that list empty. Lookups ignore ASCII case and take the first match; readString adds a
 * default and a length limit. ParseProfileInteger stands apart and turns a value's text into a
 * 32-bit number.
 */
#include "config/inifile.h"

#include "platform/plainfile.h"

#include <algorithm>

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A value in a pair of double or single quotes is read without them.
QByteArrayView unquoted(QByteArrayView value)
{
    // The length test keeps a lone quote character from matching itself as both ends. Only one
    // pair is removed, and blanks inside it stay.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.sliced(1, value.size() - 2);
    return value;
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

QByteArray cut(QByteArrayView text, int bufferSize)
{
    // bufferSize counts a terminating zero, so 256 keeps at most 255 bytes; 0 or less gives an
    // empty result.
    const qsizetype keep = bufferSize > 0 ? std::min<qsizetype>(text.size(), bufferSize - 1) : 0;
    return text.first(keep).toByteArray();
}

} // namespace

IniFile::IniFile(const QByteArray& text) : m_text(text)
{
    parse();
}

bool IniFile::load(const QString& path, QString* error)
{
    // Cleared before the file is opened, so a failed load leaves no earlier text behind.
    m_text.clear();
    m_sections.clear();
    PlainFile file;
    const std::int64_t size = file.open(path, PlainFile::Mode::Read) ? file.size() : -1;
    QByteArray text;
    bool read = size >= 0;
    if (read) {
        text.resize(qsizetype(size));
        read = file.readExactly(text.data(), size) && file.close();
    }
    if (!read) {
        if (error)
            *error = file.errorText();
        return false;
    }
    m_text = text;
    parse();
    return true;
}

void IniFile::parse()
{
    Section* current = nullptr;
    QByteArrayView text(m_text);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    for (qsizetype begin = 0; begin < text.size();) {
        // A line ends at LF or CR; the LF of a CR LF then ends an empty line.
        qsizetype end = begin;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        const QByteArrayView line = text.sliced(begin, end - begin).trimmed();
        begin = end + 1;
        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const qsizetype close = line.indexOf(']');
            if (close > 0) {
                m_sections.push_back({line.sliced(1, close - 1).trimmed().toByteArray(), {}});
                // Set again after each push_back, so no pointer from before the list grew is used.
                current = &m_sections.back();
                continue;
            }
            // Without "]" the line is an ordinary key line.
        }
        if (!current)
            continue;
        // The first "=" divides the line: "A=b=c" gives key A and value b=c. A line without one
        // becomes a key with an empty value, which value() still finds.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            current->entries.push_back({line.toByteArray(), QByteArray()});
        else
            current->entries.push_back({line.first(equals).trimmed().toByteArray(),
                                        unquoted(line.sliced(equals + 1).trimmed()).toByteArray()});
    }
}

std::optional<QByteArray> IniFile::value(QByteArrayView section, QByteArrayView key) const
{
    for (const Section& candidate : m_sections) {
        if (!sameName(candidate.name, section))
            continue;
        for (const Entry& entry : candidate.entries) {
            if (sameName(entry.key, key))
                return entry.value;
        }
        return std::nullopt; // only the first section of a name counts
    }
    return std::nullopt;
}

QByteArray IniFile::readString(QByteArrayView section, QByteArrayView key, QByteArrayView defaultValue,
                               int bufferSize) const
{
    const std::optional<QByteArray> found = value(section, key);
    // The default replaces only an absent key, not an empty value, and is cut to the same limit.
    return cut(found ? QByteArrayView(*found) : defaultValue, bufferSize);
}

std::uint32_t ParseProfileInteger(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        switch (text[i + 1]) {
        case 'x': base = 16; break;
        case 'o': base = 8; break;
        case 'b': base = 2; break;
        default: break;
        }
        // Only these three prefixes are skipped: "0x10" gives 16, while "010" stays decimal and
        // gives 10.
        if (base != 10)
            i += 2;
    }
    std::uint32_t value = 0; // wraps around, as the platform's does
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i]);
        // The 99 that digitValue gives for other characters exceeds each base, so they end the
        // number just as "8" does in base 8.
        if (digit >= base)
            break;
        value = value * std::uint32_t(base) + std::uint32_t(digit);
    }
    return negative ? 0u - value : value;
}
