#include "cli/progressprinter.h"

ProgressPrinter::ProgressPrinter(std::FILE* out, bool live) : m_out(out), m_live(live)
{
}

ProgressPrinter::~ProgressPrinter()
{
    finish();
}

void ProgressPrinter::setStatus(const QString& text)
{
    m_status = text;
    show();
}

void ProgressPrinter::setSub(int percent)
{
    m_sub = percent;
    show();
}

void ProgressPrinter::setMain(int percent)
{
    m_main = percent;
    show();
}

void ProgressPrinter::message(const QString& text)
{
    finish();
    std::fprintf(m_out, "%s\n", text.toLocal8Bit().constData());
    std::fflush(m_out);
}

void ProgressPrinter::finish()
{
    if (m_lineOpen) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_lineOpen = false;
    }
}

void ProgressPrinter::show()
{
    const QString line =
        QStringLiteral("%1  sub %2%  main %3%").arg(m_status.leftJustified(36)).arg(m_sub, 3).arg(m_main, 3);
    if (line == m_lastShown)
        return;
    m_lastShown = line;
    if (m_live) {
        // Carriage return and erase-to-end-of-line redraw the one line.
        std::fprintf(m_out, "\r\033[K%s", line.toLocal8Bit().constData());
        m_lineOpen = true;
    } else {
        std::fprintf(m_out, "%s\n", line.toLocal8Bit().constData());
    }
    std::fflush(m_out);
}
