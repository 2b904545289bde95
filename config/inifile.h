#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

// A configuration text read by the rules that stored configurations were
// written for (QSettings' INI format escapes and splits values differently):
//  - "[name]" opens a section; "key=value" belongs to the last one opened;
//    a line without "=" is a key with an empty value; lines before the
//    first section belong to none;
//  - a line whose first non-blank character is ";" is a comment;
//  - section and key names are matched without regard to case;
//  - blanks around names and values are ignored;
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

    // The value of the key, blanks trimmed; nullopt when the section or the
    // key is missing. A key present with nothing after "=" gives "".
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
