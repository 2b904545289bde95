#include "widgets/hottrackbutton.h"

#include <QEnterEvent>
#include <QPaintEngine>
#include <QPainter>

#include <utility>
#include <vector>

namespace {

QPen MakePen(int width, int red, int green, int blue)
{
    return QPen(QBrush(QColor(red, green, blue)), width);
}

// The pixels from a up to, not including, b, inclusive bounds; empty
// (first > last) when a == b.
std::pair<int, int> SpanBefore(int a, int b)
{
    return b < a ? std::pair{b + 1, a} : std::pair{a, b - 1};
}

// A horizontal or vertical line in pen's colour: the pixels from `from` up
// to, not including, `to`, pen-width pixels across and centred on the line;
// an even width puts its extra pixel on the left or upper side.
void DrawPenLine(QPainter& dc, const QPen& pen, QPoint from, QPoint to)
{
    const int width = qMax(1, pen.width());
    const int before = width / 2;
    if (from.x() == to.x()) {
        const auto [first, last] = SpanBefore(from.y(), to.y());
        if (first <= last)
            dc.fillRect(QRect(from.x() - before, first, width, last - first + 1), pen.color());
    } else {
        const auto [first, last] = SpanBefore(from.x(), to.x());
        if (first <= last)
            dc.fillRect(QRect(first, from.y() - before, last - first + 1, width), pen.color());
    }
}

} // namespace

CHotTrackButton::CHotTrackButton(QWidget* parent) : CHotTrackButton(QString(), parent)
{
}

CHotTrackButton::CHotTrackButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent), m_penOutline(MakePen(1, 0, 0, 0)), m_penHoverLeft(MakePen(3, 250, 196, 88)),
      m_penHoverRight(MakePen(3, 251, 202, 106)), m_penHoverTop(MakePen(2, 252, 210, 121)),
      m_penHoverBottom(MakePen(2, 229, 151, 0)), m_penFocusLeft(MakePen(3, 153, 198, 252)),
      m_penFocusRight(MakePen(3, 162, 189, 252)), m_penFocusTop(MakePen(2, 162, 201, 255)),
      m_penFocusBottom(MakePen(2, 162, 201, 255))
{
}

QColor CHotTrackButton::FaceShade(int k, bool hover, bool emphasised)
{
    const int redGreen = 255 - (hover ? k / 4 : k / 3);
    const int blue = 255 - (hover ? (emphasised ? k / 3 : k / 5) : (emphasised ? k / 4 : k / 5));
    return QColor(redGreen, redGreen, blue);
}

void CHotTrackButton::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    DrawOutline(dc, width(), height());

    m_bFocused = hasFocus();
    const bool pressed = isDown();
    m_bEmphasised = m_bFocused || pressed || isDefault();

    const QRect face(EdgeWidth, EdgeHeight, width() - 2 * EdgeWidth, height() - 2 * EdgeHeight);
    DrawFace(dc, face);
    // A face without rows has no room for edges either; they would cover
    // the outline.
    if ((m_bHover || m_bFocused) && !face.isEmpty())
        DrawEdges(dc, face);
    DrawText(dc, face, pressed);
}

// A black one-pixel outline around the whole button whose corners are cut as
// by ellipses of 5 x 5 pixels, filled white inside.
void CHotTrackButton::DrawOutline(QPainter& dc, int width, int height)
{
    dc.fillRect(QRect(1, 1, width - 2, height - 2), Qt::white);
    const QColor black = m_penOutline.color();
    dc.fillRect(QRect(2, 0, width - 4, 1), black);
    dc.fillRect(QRect(2, height - 1, width - 4, 1), black);
    dc.fillRect(QRect(0, 2, 1, height - 4), black);
    dc.fillRect(QRect(width - 1, 2, 1, height - 4), black);
    if (width >= 3 && height >= 3) {
        for (const QPoint corner :
             {QPoint(1, 1), QPoint(width - 2, 1), QPoint(1, height - 2), QPoint(width - 2, height - 2)})
            dc.fillRect(QRect(corner, QSize(1, 1)), black);
    }
}

void CHotTrackButton::DrawFace(QPainter& dc, const QRect& faceRect)
{
    const int h = faceRect.height();
    // A face under one pixel high has no rows to spread the shades over; it
    // keeps the outline's white fill, which is shade 0's colour.
    if (h <= 0 || faceRect.width() <= 0)
        return;
    QColor shades[64];
    for (int k = 0; k < 64; ++k)
        shades[k] = FaceShade(k, m_bHover, m_bEmphasised);
    // Rows 0 to h inclusive: the last one lies on the face's bottom edge.
    for (int r = 0; r <= h; ++r)
        dc.fillRect(QRect(faceRect.left(), faceRect.top() + r, faceRect.width(), 1), shades[r * 63 / h]);
}

void CHotTrackButton::DrawEdges(QPainter& dc, const QRect& faceRect)
{
    const bool focusLook = m_bFocused && !m_bHover;
    const int left = faceRect.left();
    const int top = faceRect.top();
    const int right = faceRect.left() + faceRect.width();
    const int bottom = faceRect.top() + faceRect.height();
    DrawPenLine(dc, focusLook ? m_penFocusLeft : m_penHoverLeft, {left, bottom - 1}, {left, top + 1});
    DrawPenLine(dc, focusLook ? m_penFocusRight : m_penHoverRight, {right - 1, bottom - 1}, {right - 1, top});
    DrawPenLine(dc, focusLook ? m_penFocusTop : m_penHoverTop, {left - 1, top}, {right - 1, top});
    DrawPenLine(dc, focusLook ? m_penFocusBottom : m_penHoverBottom, {left, bottom}, {right - 1, bottom});
    if (focusLook)
        DrawFocusRect(dc, faceRect);
}

// The classic focus rectangle: every other pixel of the rectangle's border
// inverted, so it shows on any face colour.
void CHotTrackButton::DrawFocusRect(QPainter& dc, const QRect& faceRect)
{
    if (faceRect.width() <= 0 || faceRect.height() <= 0)
        return;
    std::vector<QPoint> dots;
    const int right = faceRect.left() + faceRect.width() - 1;
    const int bottom = faceRect.top() + faceRect.height() - 1;
    auto addDot = [&dots](int x, int y) {
        if ((x + y) % 2 == 0)
            dots.emplace_back(x, y);
    };
    for (int x = faceRect.left(); x <= right; ++x) {
        addDot(x, faceRect.top());
        if (bottom != faceRect.top())
            addDot(x, bottom);
    }
    for (int y = faceRect.top() + 1; y < bottom; ++y) {
        addDot(faceRect.left(), y);
        if (right != faceRect.left())
            addDot(right, y);
    }

    dc.save();
    const bool canInvert = dc.paintEngine() && dc.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
    if (canInvert)
        dc.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    dc.setPen(QPen(canInvert ? Qt::white : Qt::black, 0));
    dc.drawPoints(dots.data(), static_cast<int>(dots.size()));
    dc.restore();
}

// The text centred on the face (one pixel right and down while pressed),
// "&" marking the underlined access key. The face is always light, so the
// text is black, or embossed in white and grey when the button is disabled.
void CHotTrackButton::DrawText(QPainter& dc, const QRect& faceRect, bool pressed)
{
    const QString label = text();
    if (label.isEmpty())
        return;
    const QFontMetrics metrics(font());
    const int textWidth = metrics.size(Qt::TextShowMnemonic | Qt::TextSingleLine, label).width();
    const int textHeight = metrics.height();
    const int left = faceRect.left();
    const int top = faceRect.top();
    const int right = faceRect.left() + faceRect.width();
    const int bottom = faceRect.top() + faceRect.height();
    QPoint at((left + right) / 2 - textWidth / 2, (top + bottom) / 2 - textHeight / 2);
    if (pressed)
        at += QPoint(1, 1);

    constexpr int flags =
        Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextSingleLine | Qt::TextDontClip;
    const QRect textRect(at, QSize(textWidth, textHeight));
    dc.setFont(font());
    if (isEnabled()) {
        dc.setPen(Qt::black);
    } else {
        dc.setPen(Qt::white);
        dc.drawText(textRect.translated(1, 1), flags, label);
        dc.setPen(QColor(128, 128, 128));
    }
    dc.drawText(textRect, flags, label);
}

void CHotTrackButton::enterEvent(QEnterEvent* event)
{
    // Only what can be pressed lights up; Qt tells a disabled button that
    // the pointer came all the same.
    setHover(isEnabled());
    QPushButton::enterEvent(event);
}

void CHotTrackButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        setHover(isEnabled() && underMouse());
    QPushButton::changeEvent(event);
}

void CHotTrackButton::leaveEvent(QEvent* event)
{
    setHover(false);
    QPushButton::leaveEvent(event);
}

void CHotTrackButton::setHover(bool hover)
{
    if (m_bHover == hover)
        return;
    m_bHover = hover;
    update();
}
