/*
 * Draws the annotation picture in two stages: finished strokes are baked into a stored layer, and
 * the stroke in progress is only laid over it while a frame is painted. A reset allocates the
 * layer without filling it, so rebuild has to run before its pixels mean anything; after that,
 * commit adds strokes and erase puts the background back. Layer and snapshot share one size and
 * pixel format, which lets the eraser use the snapshot as a brush at matching coordinates.
 */
#include "ui/tools/brush_canvas.h"

#include "whiteboard/cardinal_spline.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {

std::vector<PointF> toPointF(const std::vector<QPoint>& points)
{
    std::vector<PointF> out;
    out.reserve(points.size());
    for (const QPoint& p : points)
        out.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()));
    return out;
}

// Widths of zero or less become 1; to Qt a zero-width pen is a cosmetic one that ignores scaling.
int drawnWidth(int width) { return std::max(1, width); }

QPen strokePen(QRgb color, int width, Qt::PenCapStyle cap)
{
    return QPen(QBrush(QColor::fromRgba(color)), drawnWidth(width), Qt::SolidLine, cap, Qt::RoundJoin);
}

}  // namespace

BrushCanvas::BrushCanvas() : icon_(QStringLiteral(":/tools/close_icon_168.png")) {}

void BrushCanvas::reset(QSize size, const QImage& snapshot)
{
    layer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // Cleared first, so a null argument leaves the canvas translucent whatever the last reset had
    // set.
    snapshot_ = QImage();
    if (!snapshot.isNull())
        snapshot_ = (snapshot.size() == size ? snapshot : snapshot.scaled(size))
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void BrushCanvas::rebuild(const std::vector<Stroke>& kept, bool drawIconToo)
{
    if (layer_.isNull())
        return;
    QPainter painter(&layer_);
    // Source also overwrites what the layer held before, so a second rebuild does not stack one
    // veil on another.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(layer_.rect(), QColor::fromRgba(kVeil));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!snapshot_.isNull())
        painter.drawImage(0, 0, snapshot_);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Stroke& s : kept)
        drawStroke(painter, s);
    if (drawIconToo)
        drawIcon(painter);
}

void BrushCanvas::commit(const Stroke& stroke)
{
    if (layer_.isNull())
        return;
    QPainter painter(&layer_);
    painter.setRenderHint(QPainter::Antialiasing);
    drawStroke(painter, stroke);
}

QRect BrushCanvas::erase(const std::vector<QPoint>& points, int diameter, bool drawIconToo)
{
    if (layer_.isNull() || points.empty())
        return {};
    QPainter painter(&layer_);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect changed;
    const QPainterPath path = curve(points);
    if (!path.isEmpty()) {
        // The background itself is the pen's brush: the veil, or in the
        // opaque mode the snapshot under it, at its own pixels.
        QPen pen = strokePen(kVeil, diameter, Qt::RoundCap);
        if (!snapshot_.isNull())
            pen.setBrush(QBrush(snapshot_));
        // Source replaces the stroke's pixels. Blended, the nearly transparent veil would leave
        // the stroke visible under it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setPen(pen);
        painter.drawPath(path);
        // Half the pen lies on each side of the curve; 2 more pixels cover soft edges and the
        // rounded half, so a diameter of 5 gives 5 / 2 + 2 = 4.
        const int margin = drawnWidth(diameter) / 2 + 2;
        changed = path.controlPointRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    }
    // Back to blending, or transparent pixels in the icon would replace the layer under them.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (drawIconToo) {
        drawIcon(painter);
        changed |= iconRect();
    }
    return changed & layer_.rect();
}

void BrushCanvas::paint(QPainter& painter, const QRect& area, const Stroke& current) const
{
    // Copying keeps a repaint from adding the veil on top of what the target already shows.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(area.topLeft(), layer_, area);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (current.points.size() < 2)
        return;
    painter.save();
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    drawStroke(painter, current);
    painter.restore();
}

QImage BrushCanvas::frame(const Stroke& current) const
{
    // Needs no fill: paint copies the layer over every pixel of it.
    QImage out(layer_.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    paint(painter, out.rect(), current);
    return out;
}

QRect BrushCanvas::iconRect() const
{
    // Without an icon image a 48 x 48 area still stands for it, so a press there can close the
    // overlay.
    const QSize icon = icon_.isNull() ? QSize(48, 48) : icon_.size();
    return QRect(layer_.width() - icon.width() - kIconMargin, kIconMargin, icon.width(), icon.height());
}

QPainterPath BrushCanvas::curve(const std::vector<QPoint>& points)
{
    return cardinalCurve(toPointF(points));
}

// With 10 points of which 8 are already on the screen, from is 8 and the piece runs from point 6
// to point 9. The test for 2 keeps the unsigned subtraction from wrapping, and the cap at n - 2
// leaves the last segment when from is at or past the end.
QRect BrushCanvas::changedRect(const Stroke& stroke, size_t from)
{
    const size_t n = stroke.points.size();
    if (n < 2)
        return {};
    // A new point bends the segment before it too: the tangent at its
    // predecessor changes.
    const size_t start = from >= 2 ? std::min(from - 2, n - 2) : 0;
    QPainterPath piece;
    addCardinalPiece(piece, toPointF(stroke.points), start, n - 1, true);
    const int margin = drawnWidth(stroke.width) / 2 + 2;
    // A Bezier curve stays within the hull of its control points, so their rectangle bounds it
    // without computing the curve's extremes.
    return piece.controlPointRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
}

void BrushCanvas::drawIcon(QPainter& painter) const
{
    if (!icon_.isNull())
        painter.drawImage(iconRect().topLeft(), icon_);
}

void BrushCanvas::drawStroke(QPainter& painter, const Stroke& stroke)
{
    if (stroke.points.size() < 2)
        return;
    painter.setPen(strokePen(stroke.color, stroke.width, Qt::RoundCap));
    // A brush left on the painter would fill the area the curve encloses.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(curve(stroke.points));
}
