#include "station/boardlabels.h"

#include <algorithm>
#include <utility>

BoardLabels::BoardLabels(const UnitSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
}

bool BoardLabels::isHeld(const QString& label) const
{
    return m_inHand.count(label) > 0 || std::find(m_queue.begin(), m_queue.end(), label) != m_queue.end() ||
           std::any_of(m_ports.begin(), m_ports.end(),
                       [&](const auto& entry) { return entry.second == label; });
}

QString BoardLabels::offer(const QString& label, int port)
{
    const QString refusal = CheckLabel(m_settings, label);
    if (!refusal.isEmpty())
        return refusal;
    if (port != AnyPort)
        clear(port);
    if (isHeld(label))
        return QStringLiteral("The label \"%1\" belongs to another board of this station already; scan this "
                              "board's own label.")
            .arg(label);
    if (port == AnyPort)
        m_queue.push_back(label);
    else
        m_ports[port] = label;
    Q_EMIT changed();
    return QString();
}

void BoardLabels::clear(int port)
{
    m_ports.erase(port);
}

QString BoardLabels::waiting(int port) const
{
    const auto found = m_ports.find(port);
    return found == m_ports.end() ? QString() : found->second;
}

std::optional<QString> BoardLabels::take(int port)
{
    QString label;
    if (const auto found = m_ports.find(port); found != m_ports.end()) {
        label = found->second;
        m_ports.erase(found);
    } else if (!m_queue.empty()) {
        label = m_queue.front();
        m_queue.pop_front();
    } else {
        return std::nullopt;
    }
    m_inHand.insert(label);
    Q_EMIT taken(port, label);
    return label;
}

void BoardLabels::release(const QString& label)
{
    if (const auto found = m_inHand.find(label); found != m_inHand.end())
        m_inHand.erase(found);
}

void BoardLabels::end()
{
    if (std::exchange(m_ended, true))
        return;
    Q_EMIT changed();
}
