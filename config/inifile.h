#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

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
// The text is kept in 8-bit characters as stored. Names are indexed as the
// text is read, so a look-up takes the same time however long the text is.
class IniFile
{
public:
    IniFile() = default;
    explicit IniFile(const QByteArray& text);

    // Reads and parses the file at path. A file longer than a configuration
    // block can hold (ConfigBlock::MaxTextLength) is refused before it is
    // read. On failure the text stays empty and *error (when given) gets
    // the file error naming the file.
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

    // A name as it stands in the text, hashed and compared without regard
    // to the case of ASCII letters (as Qt's case-insensitive comparison of
    // bytes does).
    struct Name
    {
        QByteArrayView text;
        friend bool operator==(Name a, Name b) { return a.text.compare(b.text, Qt::CaseInsensitive) == 0; }
        friend size_t qHash(Name name, size_t seed);
    };
    struct KeyOfSection
    {
        qsizetype section = 0;
        Name key;
        friend bool operator==(KeyOfSection a, KeyOfSection b)
        {
            return a.section == b.section && a.key == b.key;
        }
        friend size_t qHash(KeyOfSection key, size_t seed)
        {
            return qHash(key.key, qHash(key.section, seed));
        }
    };

private:
    void parse();
    void clear();

    // The index holds views into m_text, which is never changed after
    // parse() and shared by every copy of this object, so the views stay
    // valid as long as the object does.
    QByteArray m_text;
    // The first section of each name, numbered in the order of the text;
    // later sections of a name are never read.
    QHash<Name, qsizetype> m_sections;
    // The first value of each key of those sections.
    QHash<KeyOfSection, QByteArrayView> m_values;
};

// The integer of the platform's private-profile integer read, applied to
// the text of a present, non-empty value: leading blanks, an optional sign,
// then the prefix "0x", "0o" or "0b" for base 16, 8 or 2 (decimal without
// one), then the digits of that base up to the first other character,
// accumulated in 32 bits that wrap around ("4294967297" gives 1, "-1"
// gives 0xFFFFFFFF). A text without digits gives 0.
std::uint32_t ParseProfileInteger(QByteArrayView text);
