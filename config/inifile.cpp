#include "config/inifile.h"

#include "platform/plainfile.h"

#include <algorithm>

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray cut(QByteArrayView text, int bufferSize)
{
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
    const QByteArrayView text(m_text);
    for (qsizetype begin = 0; begin < text.size();) {
        qsizetype end = text.indexOf('\n', begin);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(begin, end - begin).trimmed();
        begin = end + 1;
        if (line.isEmpty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const qsizetype close = line.indexOf(']');
            if (close > 0) {
                m_sections.push_back({line.sliced(1, close - 1).trimmed().toByteArray(), {}});
                current = &m_sections.back();
                continue;
            }
            // Without "]" the line is an ordinary key line.
        }
        if (!current)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            current->entries.push_back({line.toByteArray(), QByteArray()});
        else
            current->entries.push_back({line.first(equals).trimmed().toByteArray(),
                                        line.sliced(equals + 1).trimmed().toByteArray()});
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
    return cut(found ? QByteArrayView(*found) : defaultValue, bufferSize);
}
