#pragma once

// A simulated board in this process for the benchmarks that drive the job
// session or the window in-process: on a pseudo-terminal of its own, pacing
// its line at the real speed of 115200 baud, and registered as a COM port
// for as long as it lives, so that a front end finds it by number. What it
// has received can be read at any moment, which a board in a process of its
// own (benchsupport.h) cannot offer.

#include "sim/simboard.h"

#include <QString>

#include <string>

namespace Bench {

class PacedBoard
{
public:
    // Starts the board with its flash in flashPath and registers it as COM
    // port; error() says when it could not start.
    PacedBoard(unsigned port, const QString& flashPath);
    ~PacedBoard();
    PacedBoard(const PacedBoard&) = delete;
    PacedBoard& operator=(const PacedBoard&) = delete;

    const std::string& error() const { return m_error; }
    unsigned port() const { return m_port; }
    QString device() const { return QString::fromStdString(m_board.devicePath()); }
    SimBoard& board() { return m_board; }
    const SimBoard& board() const { return m_board; }

private:
    static SimOptions pacedOptions(const QString& flashPath);

    unsigned m_port;
    SimBoard m_board;
    std::string m_error;
};

} // namespace Bench
