#include "widgets/stationlayout.h"

#include "widgets/dialogtemplate.h"
#include "widgets/gangview.h"
#include "widgets/labelfields.h"
#include "widgets/passfailmark.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>

namespace {

// Places, in dialog units like the template's own: the Repeat box right of
// the action button (88, 110, 106, 28), the count of boards below it, the
// mark left of it, the shift's count below the button; in the gang layout
// the count where the status line and the bars were, the shift's below it,
// and the gang view from just below the template's lowest controls (212).
constexpr QRect RepeatUnits{200, 112, 70, 10};
// Two lines beside the button: the count does not fit the group's width on
// one.
constexpr QRect TallyUnits{200, 123, 76, 18};
constexpr QRect MarkUnits{16, 112, 66, 24};
// The single port's label field, below the File line (63) and above the
// action button (110).
constexpr QRect LabelCaptionUnits{16, 96, 36, 8};
constexpr QRect LabelFieldUnits{55, 94, 181, 13};
constexpr QRect GangTallyUnits{7, 152, 269, 14};
// The shift's count: below the action button, or below the gang's count.
constexpr QRect ShiftTallyUnits{88, 143, 188, 10};
constexpr QRect GangShiftTallyUnits{7, 168, 269, 10};
constexpr int GangTopUnits = 215;
constexpr int GangMarginUnits = 7;
// Rows shown at once; a larger gang scrolls.
constexpr int VisibleGangRows = 8;

// The template's controls that the gang layout puts aside.
constexpr const char* SinglePortControls[] = {"serialPortList",     "statusLine",      "subProgressBar",
                                              "subProgressPercent", "mainProgressBar", "mainProgressPercent",
                                              "mainProgressCaption"};

} // namespace

StationLayout::StationLayout(QDialog* window) : m_window(window)
{
    const DialogBaseUnits base = DialogBaseUnitsOf(window->font());
    m_repeatBox = new QCheckBox(QStringLiteral("&Repeat"), window);
    m_repeatBox->setObjectName(QStringLiteral("repeatBox"));
    m_repeatBox->setToolTip(QStringLiteral("After each board, wait for the next one and run the job again, "
                                           "until Cancel."));
    m_repeatBox->setGeometry(DialogUnitsToPixels(RepeatUnits, base));
    m_tally = new QLabel(window);
    m_tally->setObjectName(QStringLiteral("stationTally"));
    m_tally->setTextFormat(Qt::PlainText);
    m_tally->setWordWrap(true);
    m_tally->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tally->setGeometry(DialogUnitsToPixels(TallyUnits, base));
    m_shiftTally = new QLabel(window);
    m_shiftTally->setObjectName(QStringLiteral("shiftTally"));
    m_shiftTally->setTextFormat(Qt::PlainText);
    m_shiftTally->setGeometry(DialogUnitsToPixels(ShiftTallyUnits, base));
    m_shiftTally->hide();
    m_mark = new PassFailMark(window);
    m_mark->setObjectName(QStringLiteral("stationMark"));
    m_mark->setGeometry(DialogUnitsToPixels(MarkUnits, base));
    QWidget::setTabOrder(window->findChild<QWidget*>(QStringLiteral("actionButton")), m_repeatBox);
    QObject::connect(m_repeatBox, &QCheckBox::toggled, m_window, [this](bool checked) {
        showSinglePortResult(checked || m_mark->mark() != PassFailMark::Mark::Idle);
    });
    showSinglePortResult(false);
}

void StationLayout::showSinglePortResult(bool shown)
{
    m_mark->setVisible(shown && !hasGang());
    m_tally->setVisible(shown || hasGang());
}

void StationLayout::showGang(const QStringList& portNames, bool labels)
{
    m_portNames = portNames;
    const DialogBaseUnits base = DialogBaseUnitsOf(m_window->font());
    for (const char* name : SinglePortControls)
        m_window->findChild<QWidget*>(QLatin1String(name))->hide();

    // The ports in the Serial Port list's place.
    auto* portList = m_window->findChild<QWidget*>(QStringLiteral("serialPortList"));
    m_gangPorts = new QLabel(portNames.join(QStringLiteral(", ")), m_window);
    m_gangPorts->setObjectName(QStringLiteral("gangPortsLabel"));
    m_gangPorts->setTextFormat(Qt::PlainText);
    m_gangPorts->setToolTip(QStringLiteral("The ports of the gang, set by the configuration (GangPorts)."));
    m_gangPorts->setGeometry(portList->geometry());
    m_gangPorts->show();

    m_tally->setGeometry(DialogUnitsToPixels(GangTallyUnits, base));
    m_shiftTally->setGeometry(DialogUnitsToPixels(GangShiftTallyUnits, base));
    QFont large = m_tally->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.3);
    m_tally->setFont(large);

    m_gangView = new GangView(portNames, labels, m_window);
    const int height = m_gangView->heightFor(std::min(int(portNames.size()), VisibleGangRows));
    m_gangView->setFixedHeight(height);
    m_window->setFixedSize(m_window->width(), m_window->height() + height);
    m_gangView->show();
    showSinglePortResult(false);
    place();
}

void StationLayout::showLabelField()
{
    if (hasGang() || m_labelField)
        return;
    const DialogBaseUnits base = DialogBaseUnitsOf(m_window->font());
    auto* caption = new QLabel(QStringLiteral("La&bel:"), m_window);
    caption->setObjectName(QStringLiteral("boardLabelCaption"));
    caption->setGeometry(DialogUnitsToPixels(LabelCaptionUnits, base));
    m_labelField = new LabelField(m_window);
    m_labelField->setObjectName(QStringLiteral("boardLabel"));
    m_labelField->setAccessibleName(QStringLiteral("Board label"));
    m_labelField->setGeometry(DialogUnitsToPixels(LabelFieldUnits, base));
    caption->setBuddy(m_labelField);
    QWidget::setTabOrder(m_window->findChild<QWidget*>(QStringLiteral("browseButton")), m_labelField);
    QWidget::setTabOrder(m_labelField, m_window->findChild<QWidget*>(QStringLiteral("actionButton")));
    caption->show();
    m_labelField->show();
}

std::vector<LabelField*> StationLayout::labelFields() const
{
    std::vector<LabelField*> fields;
    if (m_labelField)
        fields.push_back(m_labelField);
    for (int row = 0; m_gangView && row < m_gangView->rowCount(); ++row) {
        if (LabelField* field = m_gangView->labelField(row))
            fields.push_back(field);
    }
    return fields;
}

void StationLayout::place()
{
    if (!m_gangView)
        return;
    const DialogBaseUnits base = DialogBaseUnitsOf(m_window->font());
    const int margin = HorizontalDialogUnitsToPixels(GangMarginUnits, base);
    m_gangView->setGeometry(margin, VerticalDialogUnitsToPixels(GangTopUnits, base),
                            m_window->width() - 2 * margin, m_gangView->height());
}
