#include "widgets/optionpanel.h"

#include "config/configmodel.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace {

const QString ShownText = QStringLiteral("<<");
const QString HiddenText = QStringLiteral(">>");

} // namespace

OptionPanel::OptionPanel(const Controls& controls, TargetParams& params, QObject* parent)
    : QObject(parent), m_controls(controls), m_params(params)
{
    for (QComboBox* combo : m_controls.lists)
        connect(combo, &QComboBox::activated, this, &OptionPanel::OnSelchangeTargetOption);
    connect(m_controls.toggleButton, &QPushButton::clicked, this, &OptionPanel::ToggleOptionPanel);
    showToggleButton();
}

void OptionPanel::fillChipList()
{
    QComboBox* chips = list(TargetOption::ChipType);
    chips->clear();
    for (std::string_view name : ChipModelTable)
        chips->addItem(QString::fromLatin1(name.data(), qsizetype(name.size())));
}

void OptionPanel::restore(TargetOption option, const ConfigModel& config)
{
    const int position =
        config.ReadConfigValue(QStringLiteral("Config"), QLatin1String(OptionList(option).configKey), 0);
    m_restored[option] = position;
    QComboBox* combo = list(option);
    combo->setCurrentIndex(position >= 0 && position < combo->count() ? position : -1);
}

void OptionPanel::applyDisableEtcOpt(bool disabled)
{
    m_etcOptionsDisabled = disabled;
    m_controls.toggleButton->setEnabled(!disabled);
}

TargetOptionPositions OptionPanel::positions() const
{
    TargetOptionPositions positions;
    for (const TargetOptionList& entry : TargetOptionLists)
        positions[entry.id] = list(entry.id)->currentIndex();
    return positions;
}

void OptionPanel::OnSelchangeTargetOption()
{
    const TargetOptionPositions current = positions();
    SaveTargetOptionPositions(current);
    ApplyTargetOptions(current, &m_params);
    ShowOptionSummary();
}

void OptionPanel::ShowOptionSummary()
{
    if (m_summary)
        m_summary->setText(TargetOptionSummary(positions()));
}

void OptionPanel::ToggleOptionPanel()
{
    QWidget* window = m_controls.window;
    const bool hide = m_panelShown;
    m_panelShown = !m_panelShown;
    showToggleButton();
    const int width = window->width() + (hide ? -m_controls.panelStripWidth : m_controls.panelStripWidth);
    // The window has a fixed size; it changes only here.
    window->setFixedSize(width, window->height());
}

// "<<" hides the panel, ">>" shows it; a screen reader says which.
void OptionPanel::showToggleButton()
{
    QPushButton* button = m_controls.toggleButton;
    button->setText(m_panelShown ? ShownText : HiddenText);
    button->setAccessibleName(m_panelShown ? QStringLiteral("Hide the target options")
                                           : QStringLiteral("Show the target options"));
}

void OptionPanel::setListsEnabled(bool enabled)
{
    for (const TargetOptionList& entry : TargetOptionLists) {
        if (entry.id != TargetOption::SdramMode)
            list(entry.id)->setEnabled(enabled);
    }
}

QString OptionPanel::missingSelectionText() const
{
    const std::optional<TargetOption> missing = positions().firstOutOfRange();
    if (!missing)
        return QString();
    const QString label = QLatin1String(OptionList(*missing).label);
    const QString remedy = m_etcOptionsDisabled || *missing == TargetOption::SdramMode
                               ? QStringLiteral("The configuration must be corrected.")
                               : QStringLiteral("Choose an entry in the %1 list.").arg(label);
    return QStringLiteral("%1. %2").arg(PositionOutsideListText(*missing, m_restored[*missing]), remedy);
}
