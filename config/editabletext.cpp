#include "config/editabletext.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

// The length of the valid UTF-8 sequence at data[at], or 0 when the byte
// there does not start one (overlong forms and surrogates are not valid).
int Utf8SequenceLength(const QByteArray& data, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<std::uint8_t>(data[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    std::uint8_t low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > data.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// Valid UTF-8 as such, every other byte as its Latin-1 character; *utf8 is
// cleared when there was such a byte.
QString DecodeLine(const QByteArray& bytes, bool* utf8)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = Utf8SequenceLength(bytes, at);
        if (length == 0) {
            text += QChar(static_cast<std::uint8_t>(bytes[at]));
            *utf8 = false;
            ++at;
        } else {
            text += QString::fromUtf8(bytes.constData() + at, length);
            at += length;
        }
    }
    return text;
}

// Pairs of (new index, old index) of lines with equal text, in order: the
// common beginning and end, and between them a longest common subsequence
// where it is affordable (a single edit keeps the middle short).
std::vector<std::pair<int, int>> MatchLines(const QStringList& edited, const std::vector<QString>& original)
{
    const int n = int(edited.size());
    const int m = int(original.size());
    int prefix = 0;
    while (prefix < n && prefix < m && edited[prefix] == original[std::size_t(prefix)])
        ++prefix;
    int suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix &&
           edited[n - 1 - suffix] == original[std::size_t(m - 1 - suffix)])
        ++suffix;

    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < prefix; ++i)
        pairs.emplace_back(i, i);

    const int a = n - prefix - suffix;
    const int b = m - prefix - suffix;
    constexpr long long MaxCells = 1'000'000;
    if (a > 0 && b > 0 && static_cast<long long>(a + 1) * (b + 1) <= MaxCells) {
        // lengths[i][j]: the longest common subsequence of the middles'
        // tails from i and j.
        std::vector<int> lengths(std::size_t(a + 1) * std::size_t(b + 1), 0);
        const auto at = [&](int i, int j) -> int& {
            return lengths[std::size_t(i) * std::size_t(b + 1) + j];
        };
        for (int i = a - 1; i >= 0; --i) {
            for (int j = b - 1; j >= 0; --j) {
                at(i, j) = edited[prefix + i] == original[std::size_t(prefix + j)]
                               ? at(i + 1, j + 1) + 1
                               : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        for (int i = 0, j = 0; i < a && j < b;) {
            if (edited[prefix + i] == original[std::size_t(prefix + j)]) {
                pairs.emplace_back(prefix + i, prefix + j);
                ++i;
                ++j;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    for (int k = suffix; k > 0; --k)
        pairs.emplace_back(n - k, m - k);
    return pairs;
}

} // namespace

EditableConfigText::EditableConfigText(const QByteArray& bytes)
{
    std::map<QByteArray, int> endings;
    qsizetype start = 0;
    for (qsizetype at = 0;; ++at) {
        if (at == bytes.size()) {
            const QByteArray line = bytes.mid(start);
            m_lines.push_back({DecodeLine(line, &m_utf8), line, QByteArray()});
            break;
        }
        if (bytes[at] != '\n' && bytes[at] != '\r')
            continue;
        const bool crlf = bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n';
        const QByteArray ending = crlf ? QByteArray("\r\n") : bytes.mid(at, 1);
        const QByteArray line = bytes.mid(start, at - start);
        m_lines.push_back({DecodeLine(line, &m_utf8), line, ending});
        ++endings[ending];
        at += ending.size() - 1;
        start = at + 1;
    }
    int most = 0;
    for (const auto& [ending, count] : endings) {
        // CR LF wins a tie: it is the configuration's own line end.
        if (count > most || (count == most && ending == "\r\n")) {
            most = count;
            m_commonEnding = ending;
        }
    }
}

QString EditableConfigText::text() const
{
    QStringList lines;
    for (const Line& line : m_lines)
        lines << line.text;
    return lines.join(QLatin1Char('\n'));
}

QByteArray EditableConfigText::encodeEdited(const QString& line) const
{
    if (m_utf8)
        return line.toUtf8();
    QByteArray bytes;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c.unicode() <= 0xFF) {
            bytes += static_cast<char>(c.unicode());
            continue;
        }
        // Beyond the code page: UTF-8, a surrogate pair as one character.
        const qsizetype units =
            c.isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate() ? 2 : 1;
        bytes += line.mid(i, units).toUtf8();
        i += units - 1;
    }
    return bytes;
}

QByteArray EditableConfigText::bytesFor(const QString& edited) const
{
    const QStringList lines = edited.split(QLatin1Char('\n'));
    std::vector<QString> originalTexts;
    for (const Line& line : m_lines)
        originalTexts.push_back(line.text);
    std::vector<std::pair<int, int>> pairs = MatchLines(lines, originalTexts);

    // For every new line the original it stands for: the matched one, or in
    // a stretch of edits the original at the same place of that stretch.
    std::vector<int> source(std::size_t(lines.size()), -1);
    std::vector<bool> unchanged(std::size_t(lines.size()), false);
    pairs.emplace_back(int(lines.size()), int(m_lines.size())); // the end, as a last anchor
    int previousNew = -1, previousOld = -1;
    for (const auto& [newIndex, oldIndex] : pairs) {
        for (int k = 1; previousNew + k < newIndex && previousOld + k < oldIndex; ++k)
            source[std::size_t(previousNew + k)] = previousOld + k;
        if (newIndex < int(lines.size())) {
            source[std::size_t(newIndex)] = oldIndex;
            unchanged[std::size_t(newIndex)] = true;
        }
        previousNew = newIndex;
        previousOld = oldIndex;
    }

    QByteArray bytes;
    for (int i = 0; i < int(lines.size()); ++i) {
        const int from = source[std::size_t(i)];
        bytes += unchanged[std::size_t(i)] ? m_lines[std::size_t(from)].bytes : encodeEdited(lines[i]);
        if (i + 1 == int(lines.size()))
            break;
        const bool ownEnding = from >= 0 && !m_lines[std::size_t(from)].ending.isEmpty();
        bytes += ownEnding ? m_lines[std::size_t(from)].ending : m_commonEnding;
    }
    return bytes;
}
