#pragma once
// The region window's selection frame: a rectangle with eight round handles,
// and the rules for dragging it. Pixels of the region window (the primary
// screen's top-left at 0, 0). UI thread only.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>

class QPainter;

class MyTracker {
public:
    // Hit codes, laid out like a numeric keypad with 7 at the top left.
    enum Hit : int {
        NONE = -1,
        BOTTOM_LEFT = 1, BOTTOM = 2, BOTTOM_RIGHT = 3,
        LEFT = 4, INSIDE = 5, RIGHT = 6,
        TOP_LEFT = 7, TOP = 8, TOP_RIGHT = 9,
    };

    virtual ~MyTracker() = default;

    // Only with a selection: a dashed 1-pixel outline and eight filled
    // circles of handleSize diameter on the corners and edge midpoints.
    virtual void draw(QPainter& painter) const;
    // Handles first (1, 2, 3, 4, 6, 7, 8, 9; each a square of handleSize
    // centred on its point), then the inside; NONE elsewhere or without a
    // selection.
    int hitTest(QPointF point) const;
    // The rectangle spanned by two points, in any order.
    void setFromPoints(QPointF a, QPointF b);
    // Wider and higher than 8 pixels.
    bool hasSelection() const { return width > 8 && height > 8; }
    QRectF rect() const { return QRectF(x, y, width, height); }
    void setRect(const QRectF& r) { x = float(r.x()), y = float(r.y()), width = float(r.width()), height = float(r.height()); }
    // The centre of a handle (codes 1-9 without 5).
    QPointF handleCentre(int hit) const;

    float x = 0, y = 0, width = 0, height = 0;
    uint32_t colour = 0xFFC8C8C8u;  // ARGB
    float handleSize = 16;
};

// The selection while dragging: `atPress` is the selection and `press` the
// point of the press that hit `hit`, `pointer` the pointer now. A handle
// spans the rectangle between the opposite side or corner and the pointer;
// INSIDE moves the selection, kept on the screen; NONE spans from the press
// point. Every result is normalised and lies within (0, 0, screen).
QRectF dragSelection(int hit, const QRectF& atPress, QPointF press, QPointF pointer, QSizeF screen);
