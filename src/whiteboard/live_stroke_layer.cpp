/*
 * Each update compares the stroke with the state kept from the last call, draws the newly settled
 * range into layer_ and returns the rectangle to repaint; paint then copies the layer within that
 * rectangle and draws the tail over it. drawnTo_ joins the two halves: layer pieces end there and
 * the tail starts from it, so paint has to follow an update with the same lists. usedRect_ and
 * tailRect_ remember which pixels were touched, which keeps clearing and repainting small.
 */
#include "whiteboard/live_stroke_layer.h"

#include <QPainter>

#include <algorithm>

namespace {

// Pen widths are page units; the transform scales them to board pixels, and
// antialiasing reaches one pixel further.
constexpr int kAntialiasMargin = 2;

}  // namespace

// Only the flag falls. The old pixels and usedRect_ stay, so the next update still reports that
// area for repainting and start clears it.
void LiveStrokeLayer::reset() { started_ = false; }

LiveStrokeLayer::Mode LiveStrokeLayer::modeFor(const PenStyle& pen)
{
    switch (pen.kind) {
    case PEN_HIGHLIGHTER:
    case PEN_BLINKING:
        // An alpha of 0x80 needs the scratch composition; at 0xFF overlapping joints cannot
        // darken, so the cheaper direct path is enough.
        return (pen.colour >> 24) < 0xFF ? Mode::Translucent : Mode::Layered;
    case PEN_TAPERED:
    case PEN_MULTI_LINE:
    case PEN_TEXTURE:
    case PEN_STAMP:
        return Mode::Layered;
    default:
        return Mode::Whole;
    }
}

long LiveStrokeLayer::settledIndex(const LiveStroke& s)
{
    switch (s.pen.kind) {
    case PEN_TAPERED: {
        // Entries up to n - 13 keep their value; a segment of the outline
        // curve is fixed once the entries on both sides of it are.
        const long n = long(s.points.size());
        // With 13 points this gives -1, with 15 index 1, the first that makes a whole segment. The
        // cast to long lets an empty left list give -1 instead of wrapping round.
        return n >= 13 ? std::min(n - 14, long(s.left.size()) - 1) : -1;
    }
    case PEN_HIGHLIGHTER:
    case PEN_BLINKING:
    case PEN_MULTI_LINE:
    case PEN_TEXTURE:
        // The last segment's end tangent waits for the next point.
        return long(s.points.size()) - 2;
    case PEN_STAMP:
        return long(s.left.size()) - 1;
    default:
        return -1;
    }
}

PenStyle LiveStrokeLayer::layerPen() const
{
    PenStyle p = pen_;
    // Only the alpha is forced to opaque; pen_ keeps the real one, which paint applies once at the
    // end.
    if (mode_ == Mode::Translucent)
        p.colour |= 0xFF000000u;
    return p;
}

void LiveStrokeLayer::start(const LiveStroke& s, const QTransform& pageToBoard, QSize board)
{
    if (layer_.size() != board) {
        // A new QImage has undefined pixels, so it must be filled before anything is blended into
        // it.
        layer_ = QImage(board, QImage::Format_ARGB32_Premultiplied);
        layer_.fill(Qt::transparent);
        scratch_ = QImage();
    } else if (!usedRect_.isEmpty()) {
        QPainter p(&layer_);
        // Source mode replaces the pixels; blending a transparent colour over them would leave the
        // old stroke in place.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(usedRect_, Qt::transparent);
    }
    started_ = true;
    pen_ = s.pen;
    transform_ = pageToBoard;
    board_ = board;
    mode_ = modeFor(s.pen);
    drawnTo_ = -1;
    pointCount_ = 0;
    tailRect_ = QRect();
    usedRect_ = QRect();
}

CurveItem::Piece LiveStrokeLayer::tailPiece(const LiveStroke& s) const
{
    switch (s.pen.kind) {
    case PEN_TAPERED: {
        // A piece whose first index lies past its last stands for nothing to draw.
        if (s.left.empty())
            return {1, 0, 0};
        const size_t tip = s.left.size() - 1;
        if (drawnTo_ < 0)
            return {0, tip, 0};
        // The subtraction cannot wrap: update accepts a first tapered piece only from index 1 on,
        // so drawnTo_ is at least 1 here.
        return {size_t(drawnTo_) - 1, tip, size_t(drawnTo_)};
    }
    case PEN_STAMP:
        return {1, 0, 0};  // every stamp is settled at once
    default:
        if (s.points.empty())
            return {1, 0, 0};
        // The tail shares its first point with the end of the layer's last piece. With 10 points
        // the layer ends at point 8 and the tail runs from 8 to 9.
        return {size_t(std::max(drawnTo_, 0L)), s.points.size() - 1, 0};
    }
}

QRect LiveStrokeLayer::boardBounds(const LiveStroke& s, CurveItem::Piece piece) const
{
    const QRectF page = CurveItem::strokePieceBounds(s.pen, s.points, s.left, s.right, piece);
    // Returning early keeps the margin from turning an empty piece into a small dirty square.
    if (page.isEmpty())
        return {};
    const int m = kAntialiasMargin;
    // The mapped rectangle is rounded outwards, widened by the margin and cut to the board, so it
    // can be used directly as a source rectangle in the layer.
    return transform_.mapRect(page).toAlignedRect().adjusted(-m, -m, m, m) & QRect(QPoint(0, 0), board_);
}

QRect LiveStrokeLayer::update(const LiveStroke& s, const QTransform& pageToBoard, QSize board)
{
    const bool samePen = started_ && s.pen.kind == pen_.kind && s.pen.colour == pen_.colour &&
                         s.pen.width == pen_.width && s.pen.picture == pen_.picture;
    // The previous tail was painted straight onto the board, so its area must be repainted even
    // where the new tail no longer reaches.
    QRect dirty = tailRect_;
    if (!samePen || pageToBoard != transform_ || board != board_ || s.points.size() < pointCount_) {
        // Must come before start, which empties usedRect_; otherwise the old stroke's pixels would
        // stay on screen.
        dirty |= usedRect_;
        start(s, pageToBoard, board);
    }
    pointCount_ = s.points.size();
    if (mode_ == Mode::Whole) {
        tailRect_ = QRect(QPoint(0, 0), board_);
        return tailRect_;
    }
    const long settled = settledIndex(s);
    const bool tapered = s.pen.kind == PEN_TAPERED;
    // A piece of a curve needs one whole segment; stamps stand alone.
    if (settled > drawnTo_ && (settled >= 1 || s.pen.kind == PEN_STAMP)) {
        CurveItem::Piece piece;
        // The start index depends on the pen. A tapered stroke settled to 6 and now to 9 draws
        // entries 5 to 9; a curve pen continues from the shared point 6; stamps go from 7, so that
        // none is drawn twice.
        if (tapered)
            piece = drawnTo_ < 0 ? CurveItem::Piece{0, size_t(settled), 0}
                                 : CurveItem::Piece{size_t(drawnTo_) - 1, size_t(settled), size_t(drawnTo_)};
        else if (s.pen.kind == PEN_STAMP)
            piece = {size_t(drawnTo_ + 1), size_t(settled), 0};
        else
            piece = {size_t(std::max(drawnTo_, 0L)), size_t(settled), 0};
        const PenStyle pen = layerPen();
        QPainter p(&layer_);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setTransform(transform_);
        CurveItem::drawStrokePiece(pen, s.points, s.left, s.right, piece, p);
        p.end();
        const QRect drawn = boardBounds(s, piece);
        usedRect_ |= drawn;
        dirty |= drawn;
        drawnTo_ = settled;
        ++pieceCount_;
    }
    // Computed after drawnTo_ has moved, because tailPiece starts from it.
    tailRect_ = boardBounds(s, tailPiece(s));
    return dirty | tailRect_;
}

void LiveStrokeLayer::paint(QPainter& painter, const QRect& dirty, const LiveStroke& s)
{
    if (!started_)
        return;
    if (mode_ == Mode::Whole) {
        painter.save();
        painter.setTransform(transform_);
        // The right list is held in drawing order and is passed here back to front.
        CurveItem::drawStroke(s.pen, s.points, s.left, s.right.empty() ? s.right : CurveItem::Points(s.right.rbegin(), s.right.rend()),
                              true, painter);
        painter.restore();
        return;
    }
    const QRect area = dirty & (usedRect_ | tailRect_);
    if (area.isEmpty())
        return;
    const PenStyle pen = layerPen();
    const CurveItem::Piece tail = tailPiece(s);
    if (mode_ == Mode::Layered) {
        painter.save();
        // The clip holds the tail inside the area whose background was just restored from the
        // layer; intersecting respects a clip the caller has set.
        painter.setClipRect(area, Qt::IntersectClip);
        painter.drawImage(area, layer_, area);
        painter.setTransform(transform_);
        CurveItem::drawStrokePiece(pen, s.points, s.left, s.right, tail, painter);
        painter.restore();
        return;
    }
    if (scratch_.size() != board_)
        scratch_ = QImage(board_, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&scratch_);
        // Source mode overwrites the tail left in the scratch image by the last paint, transparent
        // pixels included, so a new scratch image needs no fill either.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(area, layer_, area);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setClipRect(area);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setTransform(transform_);
        CurveItem::drawStrokePiece(pen, s.points, s.left, s.right, tail, p);
    }
    painter.save();
    // The alpha is applied once to layer and tail together: 0x80 gives 128 / 255, about 0.5, at
    // joints as well.
    painter.setOpacity(double(pen_.colour >> 24) / 255.0);
    painter.drawImage(area, scratch_, area);
    painter.restore();
}
