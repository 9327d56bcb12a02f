#pragma once
// The overlay's pictures: the stroke layer (veil, the desktop snapshot in the
// opaque mode, the kept strokes, the close icon) and the frame shown on the
// screen (the layer plus the stroke being drawn). Pixels are premultiplied
// ARGB; the layer is written in Source mode, so the veil keeps its own alpha
// (0x14FFFFFF is (20, 20, 20, 20) premultiplied) instead of being blended
// onto black. Coordinates are monitor pixels. No widget; UI thread.
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QRgb>

#include <cstdint>
#include <vector>

struct Stroke {
    int32_t id = 0;
    std::vector<QPoint> points;
    QRgb color = 0xFFFF0000;  // A, R, G, B
    int32_t width = 5;        // pixels as set; drawn at least 1 wide
};

class BrushCanvas {
public:
    static constexpr QRgb kVeil = 0x14FFFFFF;
    static constexpr int kIconMargin = 2;

    BrushCanvas();

    // Starts over at `size`: translucent without a snapshot, opaque over
    // `snapshot` (scaled to the size when it differs) otherwise.
    void reset(QSize size, const QImage& snapshot);
    // Redraws the whole layer: veil, snapshot, every kept stroke with points,
    // then the close icon when `drawIcon`.
    void rebuild(const std::vector<Stroke>& kept, bool drawIcon);
    // Draws one stroke onto the layer (it becomes part of the picture).
    void commit(const Stroke& stroke);
    // Puts the background (veil, or the snapshot under it) back along the
    // curve through `points`, `diameter` wide; then the icon when `drawIcon`.
    // Returns the rectangle that changed (empty when nothing was drawn).
    QRect erase(const std::vector<QPoint>& points, int diameter, bool drawIcon);

    // Paints the frame's `area` with `painter` (a window or an image of the
    // layer's size): the layer copied as it is, then `current` over it when
    // it has at least two points.
    void paint(QPainter& painter, const QRect& area, const Stroke& current) const;
    // The whole frame as an image, as `paint` draws it.
    QImage frame(const Stroke& current) const;

    const QImage& layer() const { return layer_; }
    QSize size() const { return layer_.size(); }
    bool opaque() const { return !snapshot_.isNull(); }
    const QImage& snapshot() const { return snapshot_; }
    // (width - iconWidth - 2, 2, iconWidth, iconHeight).
    QRect iconRect() const;

    // The curve through the points (a cardinal spline, default tension);
    // empty for fewer than two points.
    static QPainterPath curve(const std::vector<QPoint>& points);
    // What drawing the points from index `from` onwards changes on the
    // screen: the part of the curve that those points shape, widened by the
    // pen. Empty when the stroke has fewer than two points.
    static QRect changedRect(const Stroke& stroke, size_t from);
    // The whole stroke's rectangle on the screen.
    static QRect strokeRect(const Stroke& stroke) { return changedRect(stroke, 0); }

private:
    void drawIcon(QPainter& painter) const;
    static void drawStroke(QPainter& painter, const Stroke& stroke);

    QImage layer_;
    QImage snapshot_;  // null in the translucent mode
    QImage icon_;
};
