#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A configuration text read by the rules that stored configurations were
// written for, those of the private-profile functions of the platform the
// tool came from (QSettings' INI format escapes and splits values
// differently):
//  - a UTF-8 byte order mark at the start of the text is skipped;
//  - lines end in LF, CR LF or a lone CR;
//  - "[name]" opens a section; "key=value" belongs to the last one opened;
//    a line without "=" is a key with an empty value; lines before the
//    first section belong to none;
//  - a line whose first non-blank character is ";" is a comment;
//  - section and key names are matched without regard to case;
//  - blanks around names and values are ignored;
//  - a value enclosed in a pair of double or single quotes is read without
//    them (blanks inside the quotes stay);
//  - the first section of a name and the first key of a name in it win.
// The text is kept in 8-bit characters as stored.
class IniFile
{
public:
    IniFile() = default;
    explicit IniFile(const QByteArray& text);

    // Reads and parses the file at path. On failure the text stays empty and
    // *error (when given) gets the file error naming the file.
    bool load(const QString& path, QString* error = nullptr);

    // The text exactly as read, line ends included.
    const QByteArray& text() const { return m_text; }

    // The value of the key, blanks and enclosing quotes removed; nullopt
    // when the section or the key is missing. A key present with nothing
    // after "=" gives "".
    std::optional<QByteArray> value(QByteArrayView section, QByteArrayView key) const;

    // The value as a caller with a buffer of bufferSize characters receives
    // it: at most bufferSize - 1 characters, the default (cut the same way)
    // when the key is missing.
    QByteArray readString(QByteArrayView section, QByteArrayView key, QByteArrayView defaultValue,
                          int bufferSize) const;

private:
    struct Entry
    {
        QByteArray key;
        QByteArray value;
    };
    struct Section
    {
        QByteArray name;
        std::vector<Entry> entries;
    };

    void parse();

    QByteArray m_text;
    std::vector<Section> m_sections;
};

// The integer of the platform's private-profile integer read, applied to
// the text of a present, non-empty value: leading blanks, an optional sign,
// then the prefix "0x", "0o" or "0b" for base 16, 8 or 2 (decimal without
// one), then the digits of that base up to the first other character,
// accumulated in 32 bits that wrap around ("4294967297" gives 1, "-1"
// gives 0xFFFFFFFF). A text without digits gives 0.
std::uint32_t ParseProfileInteger(QByteArrayView text);
