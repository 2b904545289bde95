#pragma once

#include <QString>

#include <cstdio>

// Shows a job's status text and its two percentages on stderr: one line
// redrawn in place on a terminal, plain lines (one per change) otherwise,
// so that logs of a production line read well.
class ProgressPrinter
{
public:
    ProgressPrinter(std::FILE* out, bool live);
    ~ProgressPrinter();

    void setStatus(const QString& text);
    void setSub(int percent);
    void setMain(int percent);

    // A line of its own (an error, a note); the live line is ended first.
    void message(const QString& text);
    // Ends the live line, leaving the last state on screen.
    void finish();

private:
    void show();

    std::FILE* m_out;
    bool m_live;
    bool m_lineOpen = false;
    QString m_status;
    int m_sub = 0;
    int m_main = 0;
    QString m_lastShown;
};
