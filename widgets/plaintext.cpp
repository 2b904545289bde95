#include "widgets/plaintext.h"

#include <QTextDocument>

QString PlainTextToolTip(const QString& text)
{
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
