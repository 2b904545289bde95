#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The configuration text as the editor shows it, and the bytes that a save
// writes back. The block holds whatever bytes its author wrote: UTF-8, an
// INI in a Western code page, CR LF or LF line ends, or a mix. A save must
// not change what the operator did not edit, so:
//  - the text shown decodes valid UTF-8 as such and every other byte as its
//    Latin-1 character (a code-page letter shows as itself);
//  - each line keeps its own bytes and its own line end as long as the
//    operator has not edited it; lines are matched by their text, so lines
//    inserted or removed elsewhere do not disturb them;
//  - an edited line takes the line end of the line it replaced, a new line
//    the block's most common one; its characters are written as UTF-8,
//    except in a block that is not UTF-8, where characters up to U+00FF are
//    written back as the single bytes they stand for.
class EditableConfigText
{
public:
    EditableConfigText() = default;
    explicit EditableConfigText(const QByteArray& bytes);

    // Lines separated by '\n', as a plain-text editor takes them.
    QString text() const;

    // The bytes for the editor's text (lines separated by '\n').
    QByteArray bytesFor(const QString& edited) const;

private:
    struct Line
    {
        QString text;
        QByteArray bytes;  // without the line end
        QByteArray ending; // "\r\n", "\n", "\r", or empty for the last line
    };

    QByteArray encodeEdited(const QString& line) const;

    std::vector<Line> m_lines;
    QByteArray m_commonEnding = "\r\n";
    bool m_utf8 = true;
};
