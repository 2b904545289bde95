#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdio>

// The machine-readable event stream of quorvell-cli --json: one compact
// JSON object per line, written and flushed at once, so that a line
// controller can follow the jobs without reading the human text (which
// stays on stderr). Every object carries its event's name, the seconds
// since the run began and, where the event belongs to a port, that port's
// name. The README lists the events and their fields; they are an
// interface and change only by adding fields.
//
// A reader that goes away (a closed pipe) ends the stream, never the jobs:
// the first write that fails is the last one tried.
class JsonEvents
{
public:
    explicit JsonEvents(std::FILE* out);

    // port: the port's name as the operator gave it; empty for an event of
    // the whole run.
    void write(const QString& port, const QString& event, QJsonObject fields = {});

private:
    std::FILE* m_out;
    QElapsedTimer m_clock;
};
