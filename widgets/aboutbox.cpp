#include "widgets/aboutbox.h"

#include "base/versiontext.h"
#include "widgets/aboutsettings.h"
#include "widgets/appicon.h"
#include "widgets/dialogtemplate.h"
#include "widgets/hottrackbutton.h"
#include "widgets/linkstatic.h"

#include "ui_aboutbox.h"

namespace {

const DialogControl AboutControls[] = {
    {CAboutBox::IdOk, "buttonOk"},
    {CAboutBox::IdWebAddress, "linkWebAddress"},
    {CAboutBox::IdNameLine, "labelNameLine"},
    {CAboutBox::IdEmail, "labelEmail"},
};

} // namespace

CAboutBox::CAboutBox(QWidget* parent, const QString& versionText)
    : QDialog(parent), m_ui(std::make_unique<Ui::CAboutBox>())
{
    m_ui->setupUi(this);
    // A captioned dialog with a close box only: no help, no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    ConvertDialogTemplate(this);

    // The template's build-time texts.
    const QIcon icon = ApplicationIcon();
    setWindowIcon(icon);
    m_ui->iconApplication->setPixmap(icon.pixmap(QSize(32, 32), devicePixelRatio()));
    QLabel* const makerLines[6] = {m_ui->labelMakerLine1, m_ui->labelContact,      m_ui->labelTelephone,
                                   m_ui->labelFax,        m_ui->labelOrganisation, m_ui->labelEmail};
    for (int i = 0; i < 6; ++i)
        makerLines[i]->setText(QString::fromUtf8(AboutMakerLines[i]));
    m_ui->linkWebAddress->setText(QString::fromUtf8(AboutWebAddress));

    m_linkStatic = m_ui->linkWebAddress;
    m_btnOk = m_ui->buttonOk;
    m_linkStatic->SetTarget(QString::fromUtf8(AboutLinkTarget));
    m_linkStatic->attach();
    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);

    OnInitDialog(versionText);
}

CAboutBox::~CAboutBox() = default;

void CAboutBox::setLinkServices(BoxService* boxes, LinkOpener* opener)
{
    m_linkStatic->setBoxService(boxes);
    m_linkStatic->setOpener(opener);
}

QWidget* CAboutBox::controlById(int id) const
{
    return DialogItem(this, AboutControls, id);
}

QString CAboutBox::ComposeNameLine(const QString& templateText, const QString& versionText,
                                   const QString& buildDate, const QString& buildTime)
{
    return templateText + QLatin1Char(' ') + versionText +
           QStringLiteral("\nBuild %1 %2").arg(buildDate, buildTime);
}

QString CAboutBox::BuildDate()
{
    return QString::fromUtf8(AboutBuildDate);
}

QString CAboutBox::BuildTime()
{
    return QString::fromUtf8(AboutBuildTime);
}

QString CAboutBox::GetDefaultVersionText()
{
    return GetVersionText();
}

void CAboutBox::OnInitDialog(const QString& versionText)
{
    QLabel* nameLine = m_ui->labelNameLine;
    nameLine->setText(ComposeNameLine(nameLine->text(), versionText, BuildDate(), BuildTime()));
}
