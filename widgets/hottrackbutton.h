#pragma once

#include <QPen>
#include <QPushButton>

class QPainter;

// CHotTrackButton is the push button of the tool's window and about dialog
// with the tool's own look: a black outline with rounded corners, a light
// vertical gradient face that tints while the pointer rests on the button (if
// it is enabled) or while it is focused, pressed or the default button,
// orange-gold edges under the pointer, light blue edges and a dotted focus
// rectangle when it has the focus, and centred text that moves one pixel
// right and down while pressed.
// Clicks, keys, enabling and default handling are QPushButton's; only the
// painting and the hover state are added.
//
// The face and edges are drawn by virtual DrawFace and DrawEdges, so that a
// derived button can restyle them and keep the rest.
class CHotTrackButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CHotTrackButton(QWidget* parent = nullptr);
    explicit CHotTrackButton(const QString& text, QWidget* parent = nullptr);

    // The pointer rests on the button, and the button can be pressed.
    bool isHovered() const { return m_bHover; }

    // Gap between the outline's rectangle and the face on each side: the
    // classic edge metric, 2 pixels in both directions. Our platform has no
    // such system metric, and the face's look is defined against it.
    static constexpr int EdgeWidth = 2;
    static constexpr int EdgeHeight = 2;

    // The face's colour for shade k (0 to 63) in a state; shade 0 is white.
    static QColor FaceShade(int k, bool hover, bool emphasised);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Both paint in the coordinates of faceRect's edges: left, top,
    // right = left + width and bottom = top + height.
    //
    // Fills the face with the gradient of the current state, from shade 0
    // on the top row to shade 63 on the bottom edge's row.
    virtual void DrawFace(QPainter& dc, const QRect& faceRect);
    // Draws the hover or focus edges on faceRect, and the focus rectangle
    // when focused without hover.
    virtual void DrawEdges(QPainter& dc, const QRect& faceRect);

private:
    void DrawOutline(QPainter& dc, int width, int height);
    void DrawText(QPainter& dc, const QRect& faceRect, bool pressed);
    void DrawFocusRect(QPainter& dc, const QRect& faceRect);
    void setHover(bool hover);

    // Widths and colours of the outline and edge lines.
    QPen m_penOutline;
    QPen m_penHoverLeft;
    QPen m_penHoverRight;
    QPen m_penHoverTop;
    QPen m_penHoverBottom;
    QPen m_penFocusLeft;
    QPen m_penFocusRight;
    QPen m_penFocusTop;
    QPen m_penFocusBottom;

    bool m_bHover = false;
    // Derived from the button's state at each paint.
    bool m_bFocused = false;
    bool m_bEmphasised = false;
};
