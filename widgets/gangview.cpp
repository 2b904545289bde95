#include "widgets/gangview.h"

#include "station/station.h"
#include "widgets/labelfields.h"
#include "widgets/plaintext.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

namespace {

enum Column { PortColumn, LabelColumn, MarkColumn, StatusColumn, PhaseColumn, JobColumn, BoardsColumn };

QProgressBar* makeBar(QWidget* parent, const QString& name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setFixedWidth(bar->fontMetrics().horizontalAdvance(QStringLiteral("100%")) * 3);
    return bar;
}

QLabel* makeHeader(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

GangView::GangView(const QStringList& portNames, bool labels, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("gangView"));
    setAccessibleName(QStringLiteral("Gang ports"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget(this);
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(3);
    const QStringList headers{QStringLiteral("Port"),   QStringLiteral("Label"), QStringLiteral("Result"),
                              QStringLiteral("Status"), QStringLiteral("Phase"), QStringLiteral("Job"),
                              QStringLiteral("Boards")};
    for (int column = 0; column < headers.size(); ++column) {
        if (column != LabelColumn || labels)
            grid->addWidget(makeHeader(rows, headers[column]), 0, column);
    }
    m_header = grid->itemAtPosition(0, 0)->widget();

    for (int i = 0; i < portNames.size(); ++i) {
        const QString suffix = QString::number(i);
        Row row;
        row.name = new QLabel(portNames[i], rows);
        row.name->setObjectName(QStringLiteral("gangPort") + suffix);
        row.name->setTextFormat(Qt::PlainText);
        if (labels) {
            row.label = new LabelField(rows);
            row.label->setObjectName(QStringLiteral("gangLabel") + suffix);
            row.label->setAccessibleName(QStringLiteral("Label of the next board on %1").arg(portNames[i]));
            row.label->setMinimumWidth(row.label->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 12);
            grid->addWidget(row.label, i + 1, LabelColumn);
        }
        row.mark = new PassFailMark(rows);
        row.mark->setObjectName(QStringLiteral("gangMark") + suffix);
        row.status = new QLabel(rows);
        row.status->setObjectName(QStringLiteral("gangStatus") + suffix);
        row.status->setTextFormat(Qt::PlainText);
        // A long text is cut at the column's edge; the tooltip holds it whole.
        row.status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row.sub = makeBar(rows, QStringLiteral("gangSub") + suffix);
        row.main = makeBar(rows, QStringLiteral("gangMain") + suffix);
        row.counts = new QLabel(rows);
        row.counts->setObjectName(QStringLiteral("gangCounts") + suffix);
        row.counts->setTextFormat(Qt::PlainText);
        const int line = i + 1;
        grid->addWidget(row.name, line, PortColumn);
        grid->addWidget(row.mark, line, MarkColumn);
        grid->addWidget(row.status, line, StatusColumn);
        grid->addWidget(row.sub, line, PhaseColumn);
        grid->addWidget(row.main, line, JobColumn);
        grid->addWidget(row.counts, line, BoardsColumn);
        m_rows.push_back(row);
        setCounts(m_rows.back(), 0, 0);
    }
    grid->setColumnStretch(StatusColumn, 1);
    grid->setRowStretch(int(portNames.size()) + 1, 1);
    setWidget(rows);
}

int GangView::heightFor(int rows) const
{
    if (m_rows.empty())
        return 0;
    const Row& row = m_rows.front();
    const int rowHeight = std::max({row.mark->sizeHint().height(), row.sub->sizeHint().height(),
                                    row.name->sizeHint().height()}) +
                          3;
    return m_header->sizeHint().height() + 3 + rows * rowHeight + 8 + 2 * frameWidth();
}

void GangView::follow(Station& station)
{
    for (int i = 0; i < station.portCount() && i < rowCount(); ++i) {
        StationPort& port = station.port(i);
        Row* row = &m_rows[std::size_t(i)];
        row->earlierPassed = row->passed;
        row->earlierFailed = row->failed;
        connect(&port, &StationPort::jobStarted, this, [row] {
            row->mark->setMark(PassFailMark::Mark::Busy);
            row->lastResult.clear();
            row->sub->setValue(0);
            row->main->setValue(0);
        });
        connect(&port, &StationPort::noticeShown, this, [this, row, &port](const QString& text) {
            // A loop's port waits for the next board: the last board's end
            // stays in sight.
            if (!row->lastResult.isEmpty() && port.state() == StationPort::State::WaitingForBoard) {
                setStatus(*row, row->lastResult + QStringLiteral(" \u00b7 waiting for the next board"));
                return;
            }
            if (port.state() == StationPort::State::WaitingForBoard &&
                row->mark->mark() == PassFailMark::Mark::Gone)
                row->mark->setMark(PassFailMark::Mark::Idle);
            setStatus(*row, text);
        });
        connect(&port, &StationPort::stateChanged, this, [row](StationPort::State state) {
            if (state == StationPort::State::Gone)
                row->mark->setMark(PassFailMark::Mark::Gone);
        });
        connect(&port, &StationPort::statusChanged, this,
                [this, row](const QString& text, char) { setStatus(*row, text); });
        connect(&port, &StationPort::subProgressChanged, row->sub, &QProgressBar::setValue);
        connect(&port, &StationPort::estimatedSubProgress, this,
                [row](int percent) { row->sub->setValue(std::min(percent, 100)); });
        connect(&port, &StationPort::mainProgressChanged, row->main, &QProgressBar::setValue);
        connect(&port, &StationPort::jobEnded, this, [this, row, &port](const JobOutcome& outcome) {
            row->mark->setMark(PassFailMark::markOf(outcome.result.kind));
            const QString text = OneLine(outcome.result.text);
            row->lastResult = outcome.result.kind == JobResultKind::Cancelled ? QString() : text;
            setStatus(*row, text);
            setCounts(*row, row->earlierPassed + port.passed(), row->earlierFailed + port.failed());
            Q_EMIT countsChanged();
        });
    }
}

void GangView::setStatus(Row& row, const QString& text)
{
    row.status_ = text;
    row.status->setText(text);
    row.status->setToolTip(PlainTextToolTip(text));
}

void GangView::setCounts(Row& row, int passed, int failed)
{
    row.passed = passed;
    row.failed = failed;
    row.counts->setText(QStringLiteral("%1 passed \u00b7 %2 failed").arg(passed).arg(failed));
}

int GangView::passed() const
{
    int total = 0;
    for (const Row& row : m_rows)
        total += row.passed;
    return total;
}

int GangView::failed() const
{
    int total = 0;
    for (const Row& row : m_rows)
        total += row.failed;
    return total;
}

PassFailMark::Mark GangView::mark(int row) const
{
    return m_rows[std::size_t(row)].mark->mark();
}

QString GangView::statusText(int row) const
{
    return m_rows[std::size_t(row)].status_;
}

QString GangView::countsText(int row) const
{
    return m_rows[std::size_t(row)].counts->text();
}
