#include "config/inifile.h"

#include "config/blockreader.h"
#include "platform/fileerror.h"
#include "platform/plainfile.h"

#include <algorithm>

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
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

// The name's bytes in lower case, hashed a piece at a time.
size_t qHash(IniFile::Name name, size_t seed)
{
    char lower[64];
    size_t hash = seed;
    for (qsizetype at = 0; at < name.text.size(); at += qsizetype(sizeof lower)) {
        const qsizetype piece = std::min<qsizetype>(name.text.size() - at, qsizetype(sizeof lower));
        std::transform(name.text.data() + at, name.text.data() + at + piece, lower, asciiLower);
        hash = qHashBits(lower, size_t(piece), hash);
    }
    return hash;
}

IniFile::IniFile(const QByteArray& text) : m_text(text)
{
    parse();
}

void IniFile::clear()
{
    m_sections.clear();
    m_values.clear();
    m_text.clear();
}

bool IniFile::load(const QString& path, QString* error)
{
    clear();
    PlainFile file;
    const std::int64_t size = file.open(path, PlainFile::Mode::Read) ? file.size() : -1;
    if (size > std::int64_t(ConfigBlock::MaxTextLength)) {
        if (error)
            *error = QStringLiteral("%1 is %2 bytes long, more than a configuration can hold (%3 MiB).")
                         .arg(FileError::displayName(path))
                         .arg(size)
                         .arg(ConfigBlock::MaxTextLength >> 20);
        return false;
    }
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
    qsizetype current = -1; // the section that keys belong to; -1: none, or one read before
    QByteArrayView text(m_text);
    m_sections.reserve(text.count('['));
    m_values.reserve(text.count('='));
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
                const Name name{line.sliced(1, close - 1).trimmed()};
                current = m_sections.contains(name) ? -1 : m_sections.size();
                if (current >= 0)
                    m_sections.insert(name, current);
                continue;
            }
            // Without "]" the line is an ordinary key line.
        }
        if (current < 0)
            continue;
        const qsizetype equals = line.indexOf('=');
        const QByteArrayView key = equals < 0 ? line : line.first(equals).trimmed();
        const QByteArrayView value =
            equals < 0 ? QByteArrayView() : unquoted(line.sliced(equals + 1).trimmed());
        const KeyOfSection where{current, Name{key}};
        if (!m_values.contains(where))
            m_values.insert(where, value);
    }
}

std::optional<QByteArray> IniFile::value(QByteArrayView section, QByteArrayView key) const
{
    const auto found = m_sections.constFind(Name{section});
    if (found == m_sections.cend())
        return std::nullopt;
    const auto entry = m_values.constFind(KeyOfSection{found.value(), Name{key}});
    if (entry == m_values.cend())
        return std::nullopt;
    return entry.value().toByteArray();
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
