#pragma once

#include <QString>

#include <ostream>

// Readable failures for Qt texts in the record suites.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
