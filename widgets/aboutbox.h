#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class BoxService;
class CHotTrackButton;
class CLinkStatic;
class LinkOpener;
namespace Ui {
class CAboutBox;
}

// CAboutBox is the modal about dialog: the program's name line with the
// version and the build stamp, the platform line, the maker's information
// lines, the maker's web address as a link, the application icon and the
// hover OK button. The maker's texts, the web address, the link target and
// the build stamp are build settings (widgets/aboutsettings.h). OK, Esc and the
// close box end it; it changes nothing in the program.
//
// The main window's "&About Me..." item builds one on the stack and runs
// exec().
class CAboutBox : public QDialog
{
    Q_OBJECT

public:
    // The template's controls with their numeric ids.
    enum ControlId {
        IdOk = 1,
        IdWebAddress = 1014,
        IdNameLine = 1015,
        IdEmail = 1016,
    };

    // versionText is the text after the template's name, GetVersionText()
    // unless a test gives another.
    explicit CAboutBox(QWidget* parent = nullptr, const QString& versionText = GetDefaultVersionText());
    ~CAboutBox() override;

    // The control with a template id, or nullptr.
    QWidget* controlById(int id) const;

    // The services of the web address link: the box that tells a failed
    // open, and the opener. Null keeps the link's default.
    void setLinkServices(BoxService* boxes, LinkOpener* opener);

    // The name line: the template text, a blank, the version text, then on a
    // second line "Build <date> <time>".
    static QString ComposeNameLine(const QString& templateText, const QString& versionText,
                                   const QString& buildDate, const QString& buildTime);

    // This build's date and time as the name line shows them.
    static QString BuildDate();
    static QString BuildTime();

private:
    static QString GetDefaultVersionText();
    void OnInitDialog(const QString& versionText);

    std::unique_ptr<Ui::CAboutBox> m_ui;
    CLinkStatic* m_linkStatic;
    CHotTrackButton* m_btnOk;
};
