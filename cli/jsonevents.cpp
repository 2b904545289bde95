#include "cli/jsonevents.h"

#include <QJsonDocument>

JsonEvents::JsonEvents(std::FILE* out) : m_out(out)
{
    m_clock.start();
}

void JsonEvents::write(const QString& port, const QString& event, QJsonObject fields)
{
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("time"), double(m_clock.elapsed()) / 1000.0);
    if (!port.isEmpty())
        fields.insert(QStringLiteral("port"), port);
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), m_out);
    std::fflush(m_out);
}
