#include "cli/jsonevents.h"

#include <QJsonDocument>

JsonEvents::JsonEvents(std::FILE* out) : m_out(out)
{
    m_clock.start();
}

void JsonEvents::write(const QString& port, const QString& event, QJsonObject fields)
{
    if (!m_out)
        return;
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("time"), double(m_clock.elapsed()) / 1000.0);
    if (!port.isEmpty())
        fields.insert(QStringLiteral("port"), port);
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    if (std::fwrite(line.constData(), 1, std::size_t(line.size()), m_out) != std::size_t(line.size()) ||
        std::fflush(m_out) != 0) {
        // The reader has gone (a pipe closed by the script that read it):
        // the stream ends here; the jobs go on to their end and record.
        m_out = nullptr;
    }
}
