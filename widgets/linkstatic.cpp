#include "widgets/linkstatic.h"

#include "widgets/linkopener.h"
#include "widgets/messageboxservice.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

CLinkStatic::CLinkStatic(QWidget* parent) : QLabel(parent)
{
    // A static text: plain, at the top left unless the template says
    // otherwise.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CLinkStatic::SetTarget(const QString& address)
{
    m_strTarget = address;
    if (m_bAttached) {
        FitToText();
        setToolTip(m_strTarget);
    }
}

void CLinkStatic::SetUnderlineMode(int mode)
{
    if (mode == m_nUnderline)
        return;
    if (m_bAttached) {
        setFont(mode == 1 ? m_fontUnderlined : m_fontNormal);
        update();
    }
    m_nUnderline = mode;
}

void CLinkStatic::attach()
{
    if (m_bAttached)
        return;
    m_bAttached = true;
    // Pointer moves arrive without a button held.
    setMouseTracking(true);
    if (m_strTarget.isEmpty())
        m_strTarget = text();
    if (text().isEmpty())
        setText(m_strTarget);

    m_fontNormal = font();
    m_fontNormal.setUnderline(false);
    m_fontUnderlined = m_fontNormal;
    m_fontUnderlined.setUnderline(true);

    FitToText();
    LoadHandCursor();
    // A mode chosen before attaching gives way to the default.
    SetUnderlineMode(-1);
    setToolTip(m_strTarget);
}

void CLinkStatic::FitToText()
{
    if (!m_bAttached || !m_bFitToText)
        return;
    const QRect window = geometry();
    const QRect client = contentsRect();
    const QFontMetrics metrics(m_fontUnderlined);

    int left = window.left();
    int top = window.top();
    int right = window.left() + window.width();
    int bottom = window.top() + window.height();

    const int height = metrics.height() + (window.height() - client.height());
    if (alignment() & Qt::AlignVCenter) {
        const int shrink = (window.height() - height) / 2;
        top += shrink;
        bottom -= shrink;
    } else {
        bottom = top + height;
    }

    const int width = metrics.horizontalAdvance(text()) + (window.width() - client.width());
    if (alignment() & Qt::AlignHCenter) {
        const int shrink = (window.width() - width) / 2;
        left += shrink;
        right -= shrink;
    } else if (alignment() & Qt::AlignRight) {
        left = right - width;
    } else {
        right = left + width;
    }
    setGeometry(left, top, right - left, bottom - top);
}

void CLinkStatic::LoadHandCursor()
{
    if (m_bHandCursor)
        return;
    setCursor(Qt::PointingHandCursor);
    m_bHandCursor = true;
}

int CLinkStatic::OpenTarget(const QString& address)
{
    return opener().open(address);
}

QString CLinkStatic::OpenErrorText(int code)
{
    switch (code) {
    case 0: return QStringLiteral("The operating system is out\nof memory or resources.");
    case 2: return QStringLiteral("The specified file was not found.");
    case 3: return QStringLiteral("The specified path was not found.");
    case 5: return QStringLiteral("The operating system denied\naccess to the specified file.");
    case 8: return QStringLiteral("There was not enough memory to complete the operation.");
    case 11: return QStringLiteral("The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).");
    case 26: return QStringLiteral("A sharing violation occurred. ");
    case 27: return QStringLiteral("The filename association is\nincomplete or invalid.");
    case 28:
        return QStringLiteral("The DDE transaction could not\nbe completed because the request timed out.");
    case 29: return QStringLiteral("The DDE transaction failed.");
    case 30:
        return QStringLiteral("The DDE transaction could not\nbe completed because other DDE "
                              "transactions\nwere being processed.");
    case 31: return QStringLiteral("There is no application associated\nwith the given filename extension.");
    case 32: return QStringLiteral("The specified dynamic-link library was not found.");
    default: return QString::asprintf("Unknown Error (%d) occurred.", code);
    }
}

void CLinkStatic::ShowOpenError(int code)
{
    boxService().showBox(window(), QStringLiteral("Error"),
                         QStringLiteral("Unable to open hyperlink:\n\n") + OpenErrorText(code),
                         BoxService::Icon::Warning);
}

QColor CLinkStatic::textColour() const
{
    if (m_bOver)
        return m_crHover;
    return m_bVisited ? m_crVisited : m_crLink;
}

void CLinkStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The dialog's own background, so the label blends in whatever its
    // parent paints.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(textColour());
    painter.setFont(font());
    const int wrap = wordWrap() ? int(Qt::TextWordWrap) : int(Qt::TextSingleLine);
    painter.drawText(contentsRect(), int(alignment()) | wrap, text());
}

void CLinkStatic::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bOver) {
        m_bOver = true;
        if (m_nUnderline == -1)
            setFont(m_fontUnderlined);
        update();
        m_hoverPoll.start(HoverPollPeriodMs, this);
    }
    QLabel::mouseMoveEvent(event);
}

void CLinkStatic::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_hoverPoll.timerId()) {
        QLabel::timerEvent(event);
        return;
    }
    if (contentsRect().contains(mapFromGlobal(QCursor::pos())))
        return;
    m_bOver = false;
    m_hoverPoll.stop();
    if (m_nUnderline != 1)
        setFont(m_fontNormal);
    update();
}

void CLinkStatic::mousePressEvent(QMouseEvent* event)
{
    if (m_bAttached && event->button() == Qt::LeftButton) {
        OnClicked();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

// The hover highlight ends with the click; the timer keeps running until
// the pointer is found outside, and the next move restarts it.
void CLinkStatic::OnClicked()
{
    m_bOver = false;
    const int result = OpenTarget(m_strTarget);
    m_bVisited = result > 32;
    update();
    if (!m_bVisited) {
        boxService().beep();
        ShowOpenError(result);
    }
}

BoxService& CLinkStatic::boxService() const
{
    return m_boxService ? *m_boxService : DefaultBoxService();
}

LinkOpener& CLinkStatic::opener() const
{
    return m_opener ? *m_opener : DefaultLinkOpener();
}
