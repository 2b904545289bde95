#include "widgets/labelfields.h"

#include "base/boxservice.h"
#include "image/unitidentity.h"
#include "station/boardlabels.h"

#include <QKeyEvent>

LabelField::LabelField(QWidget* parent) : QLineEdit(parent)
{
    setPlaceholderText(QLatin1String(ScanText));
    setMaxLength(MaxLabelLength * 2); // a longer scan is refused by its length, not cut
}

void LabelField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Q_EMIT scanned(text());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

LabelFields::LabelFields(std::vector<LabelField*> fields, BoardLabels& labels, BoxService& boxes,
                         QWidget* window, std::function<void()> accepted, QObject* parent)
    : QObject(parent), m_fields(std::move(fields)), m_labels(labels), m_boxes(boxes), m_window(window),
      m_accepted(std::move(accepted))
{
    for (int port = 0; port < int(m_fields.size()); ++port) {
        LabelField* field = m_fields[std::size_t(port)];
        connect(field, &LabelField::scanned, this,
                [this, port](const QString& text) { onScanned(port, text); });
        // A label edited after its scan is not the board's until it is
        // scanned (or confirmed with Enter) again.
        connect(field, &QLineEdit::textEdited, this, [this, port] { m_labels.clear(port); });
    }
    connect(&m_labels, &BoardLabels::taken, this, [this](int port, const QString& label) {
        if (port < 0 || port >= int(m_fields.size()))
            return;
        LabelField* field = m_fields[std::size_t(port)];
        field->clear();
        field->setPlaceholderText(QStringLiteral("%1 taken; scan the next board").arg(label));
    });
}

void LabelFields::onScanned(int port, const QString& text)
{
    const QString refusal = m_labels.offer(text, port);
    if (!refusal.isEmpty()) {
        m_fields[std::size_t(port)]->clear();
        m_boxes.showBox(m_window, QStringLiteral("Error"), refusal, BoxService::Icon::Warning);
        m_fields[std::size_t(port)]->setFocus();
        return;
    }
    focusNextEmpty();
    if (m_accepted)
        m_accepted();
}

void LabelFields::stationEnded()
{
    for (LabelField* field : m_fields)
        field->setPlaceholderText(QLatin1String(LabelField::ScanText));
    focusNextEmpty();
}

void LabelFields::focusNextEmpty()
{
    for (LabelField* field : m_fields) {
        if (field->text().isEmpty() && field->isEnabled()) {
            field->setFocus();
            return;
        }
    }
}
