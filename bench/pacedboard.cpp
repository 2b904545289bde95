/*
 * Ties a simulated board's running time to its entry in the port directory: construction starts
 * the board, then registers its device, and destruction undoes both in reverse order.
 */
#include "bench/pacedboard.h"

#include "platform/portdirectory.h"

namespace Bench {

PacedBoard::PacedBoard(unsigned port, const QString& flashPath)
    : m_port(port), m_board(pacedOptions(flashPath))
{
    if (!m_board.start(&m_error)) {
        m_error = "the simulated board cannot start: " + m_error;
        return;
    }
    PortDirectory::registerPort(m_port, device());
}

PacedBoard::~PacedBoard()
{
    // m_error stays empty only if the constructor got as far as registering the port.
    if (m_error.empty())
        PortDirectory::unregisterPort(m_port);
    m_board.stop();
}

SimOptions PacedBoard::pacedOptions(const QString& flashPath)
{
    SimOptions options;
    options.flashPath = flashPath.toStdString();
    options.fast = false; // every byte takes its 10 bit-times at the line's speed
    return options;
}

} // namespace Bench
