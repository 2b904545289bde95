#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QLabel>

class BoxService;
class LinkOpener;

// CLinkStatic turns a static text of a dialog template into a link: its
// text is coloured (link, visited, hover), underlined while the pointer is
// over it, shows the pointing-hand cursor and a tooltip with the target
// address, and a press of the left button opens the target. A failed open
// beeps and tells the operator why in a box; the label stays usable.
//
// The dialog creates the label from its template, may give it a target
// (SetTarget), and then binds it with attach(), which fills in whichever of
// text and target is empty, prepares the fonts, fits the label to its text,
// sets the cursor and the tooltip. Before attach() the label only stores
// what it is given.
//
// The highlight ends when a poll, every 100 ms while the pointer is over the
// label, finds the pointer outside. Tests drive the poll by sending a
// QTimerEvent with hoverPollTimerId().
class CLinkStatic : public QLabel
{
    Q_OBJECT

public:
    static constexpr int HoverPollPeriodMs = 100;

    explicit CLinkStatic(QWidget* parent = nullptr);

    // The address a click opens. Once attached, the label refits to its text
    // and the tooltip shows the new address.
    void SetTarget(const QString& address);
    QString target() const { return m_strTarget; }

    // 1: always underlined, 0: never, -1: underlined while the pointer is
    // over the label. attach() resets the mode to -1.
    void SetUnderlineMode(int mode);
    int underlineMode() const { return m_nUnderline; }

    // Binds the label to its template item; see above. Call once.
    void attach();
    bool isAttached() const { return m_bAttached; }

    // Resizes the label to its text measured in the underlined font: the
    // left edge stays for left-aligned text, the right edge for
    // right-aligned text, the centre for centred text; the top stays, or
    // the vertical centre with vertically centred text.
    void FitToText();
    void LoadHandCursor();

    // Opens address through the opener; see LinkOpener for the code.
    int OpenTarget(const QString& address);
    // Tells the operator why an open failed, in an error box.
    void ShowOpenError(int code);
    // The box text for a failed open's code, after its fixed first line.
    static QString OpenErrorText(int code);

    bool isOver() const { return m_bOver; }
    bool isVisited() const { return m_bVisited; }
    // The text colour of the current state.
    QColor textColour() const;

    // The hover poll's timer, 0 while it does not run.
    int hoverPollTimerId() const { return m_hoverPoll.timerId(); }

    // Services for boxes and for opening; null restores the defaults. The
    // label does not own them.
    void setBoxService(BoxService* service) { m_boxService = service; }
    void setOpener(LinkOpener* opener) { m_opener = opener; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void OnClicked();
    BoxService& boxService() const;
    LinkOpener& opener() const;

    QColor m_crLink{0, 0, 238};
    QColor m_crVisited{85, 26, 139};
    QColor m_crHover{255, 0, 0};
    bool m_bOver = false;
    bool m_bVisited = false;
    int m_nUnderline = -1;
    bool m_bFitToText = true;
    QString m_strTarget;
    QFont m_fontUnderlined;
    QFont m_fontNormal;
    bool m_bHandCursor = false;
    QBasicTimer m_hoverPoll;

    bool m_bAttached = false;
    BoxService* m_boxService = nullptr;
    LinkOpener* m_opener = nullptr;
};
