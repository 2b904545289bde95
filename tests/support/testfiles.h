#pragma once

// Small file helpers for tests that work on real files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// A path as the program shows it to the operator: in the system's own
// notation (backslashes on Windows).
inline QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

inline void writeTestFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The file's bytes; a marker that no test expects when the file cannot be
// read, so a missing file never passes for an empty one.
inline QByteArray readTestFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Deterministic bytes that compress only in part, as firmware does.
inline QByteArray patternBytes(qsizetype size, unsigned seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    unsigned state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (i / 64) % 3 == 0 ? char(state >> 24) : char(i & 0x3F);
    }
    return bytes;
}

// The "outcome" exit code of each line of a job record file, in order; -1
// for a line that is not a record.
inline QList<int> recordExitCodes(const QByteArray& records)
{
    QList<int> codes;
    for (const QByteArray& line : records.split('\n')) {
        if (!line.trimmed().isEmpty())
            codes << QJsonDocument::fromJson(line)
                         .object()
                         .value(QLatin1String("outcome"))
                         .toObject()
                         .value(QLatin1String("exitCode"))
                         .toInt(-1);
    }
    return codes;
}

// The temporary files that a replacement (a dump) writes beside its target
// in folder, "<name>.XXXXXX.part": none may stay behind once a job is over.
inline QStringList partFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}
