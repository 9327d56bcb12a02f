#include "whiteboard/curve_item.h"

#include "whiteboard/board_utilities.h"
#include "whiteboard/cardinal_spline.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Offset of outline entry `c` of a tapered stroke of `n` points: full width
// (width / 3 each side) except along the last 12 segments, or over the whole
// stroke when it is shorter than 13 points.
float taperOffset(float half, size_t n, size_t c)
{
    if (n < 13)
        return half * float(n - 1 - c) / float(n);
    if (c + 12 >= n)
        return half * float(n - 1 - c) / 12;
    return half;
}

// Left and right normals of the segment from a to b (y down: left is the
// direction turned by +90 degrees); false for a zero-length segment.
bool segmentNormals(PointF a, PointF b, PointF& left, PointF& right)
{
    const PointF d = b - a;
    const float len = length(d);
    if (len == 0)
        return false;
    const PointF u = d * (1 / len);
    left = {-u.y, u.x};
    right = {u.y, -u.x};
    return true;
}

// Round caps and joins; the miter limit is set for the pens that keep miter
// joins (a miter may reach 10 pen widths across the join, which Qt counts as
// 5 from the join point).
QPen strokePen(const QBrush& brush, float width, Qt::PenJoinStyle join = Qt::RoundJoin)
{
    QPen pen(brush, width, Qt::SolidLine, Qt::RoundCap, join);
    pen.setMiterLimit(5.0);
    return pen;
}

QColor argb(uint32_t c) { return QColor::fromRgba(c); }

void drawCurve(QPainter& painter, const QPen& pen, const CurveItem::Points& points)
{
    if (points.size() < 2)
        return;
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cardinalCurve(points));
}

void drawTapered(const PenStyle& pen, const CurveItem::Points& points, const CurveItem::Points& left,
                 const CurveItem::Points& right, bool noDot, QPainter& painter)
{
    const float e = std::max(pen.width * 0.25f, 1.0f);
    const QPen outlinePen = strokePen(argb(pen.colour), e);
    const QBrush fill(argb((pen.colour & 0x00FFFFFFu) | 0xFE000000u));
    if (points.size() >= 4 && left.size() >= 2 && right.size() >= 2) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        addCardinalCurve(path, left, true);
        addCardinalCurve(path, right, false);
        const PointF p0 = points[0];
        const PointF away = p0 - points[1];
        const float len = length(away);
        if (len > 0) {
            // The rounded start: both control points beyond the first point.
            const PointF c = p0 + away * (e / len);
            path.cubicTo(c.x, c.y, c.x, c.y, left[0].x, left[0].y);
        }
        path.closeSubpath();
        painter.setPen(outlinePen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.fillPath(path, fill);
    } else if (points.size() < 4 && !noDot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QPointF(points[0].x, points[0].y), pen.width / 2.0, pen.width / 2.0);
        drawCurve(painter, strokePen(argb(pen.colour), pen.width), points);
    }
}

void drawMultiLine(const PenStyle& pen, const CurveItem::Points& points, QPainter& painter)
{
    const int copies = int(pen.width);
    const QPen thin = strokePen(argb(pen.colour), 2, Qt::MiterJoin);
    for (int i = 0; i < copies; ++i) {
        painter.save();
        painter.translate(i - pen.width / 2, pen.width / 2 - i);
        drawCurve(painter, thin, points);
        painter.restore();
    }
}

void drawStamps(const QImage& picture, const CurveItem::Points& stamps, QPainter& painter)
{
    const int w = picture.width(), h = picture.height();
    for (const PointF& s : stamps)
        painter.drawImage(QPoint(int(s.x) - w / 2, int(s.y) - h / 2), picture);
}

// The figures of one tapered piece: its filled area and the outline drawn
// with the pen of width e (see CurveItem::drawStrokePiece).
struct TaperedPiece {
    QPainterPath fill;
    QPainterPath outline;
};

void addStartCap(QPainterPath& path, const CurveItem::Points& points, const CurveItem::Points& left, float e)
{
    const PointF p0 = points[0];
    const PointF away = p0 - points[1];
    const float len = length(away);
    if (len > 0) {
        const PointF c = p0 + away * (e / len);
        path.cubicTo(c.x, c.y, c.x, c.y, left[0].x, left[0].y);
    }
}

TaperedPiece taperedPiece(const CurveItem::Points& points, const CurveItem::Points& left,
                          const CurveItem::Points& right, CurveItem::Piece piece, float e)
{
    TaperedPiece t;
    const size_t tip = left.size() - 1;
    const size_t from = piece.from, to = piece.to;
    t.fill.setFillRule(Qt::WindingFill);
    addCardinalPiece(t.fill, left, from, to, true);
    addCardinalPiece(t.fill, right, to, from, false);
    if (from == 0)
        addStartCap(t.fill, points, left, e);
    t.fill.closeSubpath();

    const size_t of = std::clamp(piece.outlineFrom, from, to);
    if (of == 0) {
        t.outline.moveTo(right[0].x, right[0].y);
        addStartCap(t.outline, points, left, e);
        addCardinalPiece(t.outline, left, 0, to, false);
    } else {
        addCardinalPiece(t.outline, left, of, to, true);
    }
    addCardinalPiece(t.outline, right, to, of, to != tip);
    return t;
}

bool pieceDrawable(const PenStyle& pen, const CurveItem::Points& points, const CurveItem::Points& left,
                   const CurveItem::Points& right, CurveItem::Piece piece)
{
    switch (pen.kind) {
    case PEN_TAPERED:
        return points.size() >= 4 && left.size() >= 2 && right.size() == left.size() && piece.from < piece.to &&
               piece.to < left.size();
    case PEN_HIGHLIGHTER:
    case PEN_BLINKING:
    case PEN_MULTI_LINE:
    case PEN_TEXTURE:
        return piece.from < piece.to && piece.to < points.size();
    case PEN_STAMP:
        return piece.from <= piece.to && piece.to < left.size() && pen.picture && !pen.picture->isNull();
    default:
        return false;
    }
}

}  // namespace

CurveItem::CurveItem(RectF rect, GraphicsPage* page) : GraphicsItem(rect, page) { addFlags(ItemFlag::LOCKED); }

void CurveItem::setPen(int32_t kind, uint32_t colour, float width, const QImage* picture)
{
    kind_ = kind;
    colour_ = strokeColour(kind, colour);
    width_ = width;
    picture_ = picture;
    if (kind == PEN_ERASER)
        addFlags(ItemFlag::ERASER_STROKE);
}

void CurveItem::setPointsFromPage(const Points& pagePoints)
{
    points_.clear();
    points_.reserve(pagePoints.size());
    for (const PointF& p : pagePoints)
        points_.push_back(pageToLocal(p));
    buildOutline();
}

void CurveItem::setPointsLocal(const Points& localPoints)
{
    points_ = localPoints;
    buildOutline();
}

void CurveItem::buildOutline()
{
    outlineLeft_.clear();
    outlineRight_.clear();
    if (kind_ == PEN_STAMP) {
        outlineLeft_ = points_;
        return;
    }
    if (kind_ != PEN_TAPERED || points_.empty())
        return;
    const size_t n = points_.size();
    const float half = width_ / 3;
    outlineLeft_.reserve(n);
    outlineRight_.reserve(n);
    for (size_t c = 0; c + 1 < n; ++c) {
        PointF ln, rn;
        if (!segmentNormals(points_[c], points_[c + 1], ln, rn))
            continue;
        const float q = taperOffset(half, n, c);
        outlineLeft_.push_back(points_[c] + ln * q);
        outlineRight_.push_back(points_[c] + rn * q);
    }
    outlineLeft_.push_back(points_[n - 1]);
    outlineRight_.push_back(points_[n - 1]);
    std::reverse(outlineRight_.begin(), outlineRight_.end());
}

void CurveItem::updateOutlineTail(int32_t kind, float width, const QImage* picture, const Points& points,
                                  Points& left, Points& right)
{
    if (points.empty())
        return;
    const size_t n = points.size();
    const PointF newest = points[n - 1];
    if (kind == PEN_TAPERED) {
        left.push_back(newest);
        right.push_back(newest);
        const float half = width / 3;
        for (size_t i = n >= 13 ? n - 13 : 0; i + 1 < n; ++i) {
            PointF ln, rn;
            if (i >= left.size() || i >= right.size() || !segmentNormals(points[i], points[i + 1], ln, rn))
                continue;
            const float q = taperOffset(half, n, i);
            left[i] = points[i] + ln * q;
            right[i] = points[i] + rn * q;
        }
    } else if (kind == PEN_STAMP && picture) {
        if (left.empty()) {
            left.push_back(newest);
            return;
        }
        const float spacing = 1.2f * float(picture->width());
        const PointF last = left.back();
        const PointF toward = newest - last;
        const float d = length(toward);
        if (!(spacing > 0) || d < spacing)
            return;
        for (int k = 1; d - float(k - 1) * spacing >= spacing; ++k)
            left.push_back(last + toward * (float(k) * spacing / d));
    }
}

void CurveItem::drawStroke(const PenStyle& pen, const Points& points, const Points& left, const Points& right,
                           bool noDot, QPainter& painter)
{
    if (points.empty())
        return;
    painter.save();
    switch (pen.kind) {
    case PEN_TAPERED:
        drawTapered(pen, points, left, right, noDot, painter);
        break;
    case PEN_HIGHLIGHTER:
    case PEN_BLINKING:
        drawCurve(painter, strokePen(argb(pen.colour), pen.width), points);
        break;
    case PEN_MULTI_LINE:
        drawMultiLine(pen, points, painter);
        break;
    case PEN_TEXTURE:
        if (pen.picture && !pen.picture->isNull()) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            drawCurve(painter, strokePen(QBrush(*pen.picture), pen.width), points);
        }
        break;
    case PEN_STAMP:
        if (pen.picture && !pen.picture->isNull()) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            drawStamps(*pen.picture, left, painter);
        }
        break;
    case PEN_ERASER:
        // Source mode writes the transparent colour instead of blending it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        drawCurve(painter, strokePen(QColor(Qt::transparent), pen.width), points);
        break;
    default:
        break;
    }
    painter.restore();
}

void CurveItem::drawStrokePiece(const PenStyle& pen, const Points& points, const Points& left, const Points& right,
                                Piece piece, QPainter& painter)
{
    if (!pieceDrawable(pen, points, left, right, piece))
        return;
    painter.save();
    if (pen.kind == PEN_TAPERED) {
        const float e = std::max(pen.width * 0.25f, 1.0f);
        const TaperedPiece t = taperedPiece(points, left, right, piece, e);
        painter.setPen(strokePen(argb(pen.colour), e));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(t.outline);
        painter.fillPath(t.fill, QBrush(argb((pen.colour & 0x00FFFFFFu) | 0xFE000000u)));
    } else if (pen.kind == PEN_STAMP) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        drawStamps(*pen.picture, Points(left.begin() + long(piece.from), left.begin() + long(piece.to) + 1), painter);
    } else {
        QPainterPath path;
        addCardinalPiece(path, points, piece.from, piece.to, true);
        switch (pen.kind) {
        case PEN_MULTI_LINE: {
            const QPen thin = strokePen(argb(pen.colour), 2, Qt::MiterJoin);
            painter.setPen(thin);
            painter.setBrush(Qt::NoBrush);
            for (int i = 0; i < int(pen.width); ++i)
                painter.drawPath(path.translated(i - pen.width / 2, pen.width / 2 - i));
            break;
        }
        case PEN_TEXTURE:
            if (pen.picture && !pen.picture->isNull()) {
                painter.setRenderHint(QPainter::Antialiasing, false);
                painter.setPen(strokePen(QBrush(*pen.picture), pen.width));
                painter.drawPath(path);
            }
            break;
        default:
            painter.setPen(strokePen(argb(pen.colour), pen.width));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
            break;
        }
    }
    painter.restore();
}

QRectF CurveItem::strokePieceBounds(const PenStyle& pen, const Points& points, const Points& left,
                                    const Points& right, Piece piece)
{
    if (!pieceDrawable(pen, points, left, right, piece))
        return {};
    if (pen.kind == PEN_STAMP) {
        const QSizeF s = pen.picture->size();
        QRectF r;
        for (size_t i = piece.from; i <= piece.to; ++i)
            r |= QRectF(left[i].x - s.width() / 2 - 1, left[i].y - s.height() / 2 - 1, s.width() + 2, s.height() + 2);
        return r;
    }
    float margin = pen.width / 2 + 1;
    QRectF r;
    if (pen.kind == PEN_TAPERED) {
        const float e = std::max(pen.width * 0.25f, 1.0f);
        const TaperedPiece t = taperedPiece(points, left, right, piece, e);
        r = t.fill.controlPointRect() | t.outline.controlPointRect();
        margin = e / 2 + 1;
    } else {
        QPainterPath path;
        addCardinalPiece(path, points, piece.from, piece.to, true);
        r = path.controlPointRect();
        if (pen.kind == PEN_MULTI_LINE)
            margin = pen.width / 2 + 2;
    }
    return r.adjusted(-margin, -margin, margin, margin);
}

void CurveItem::blinkStep() { colour_ = (colour_ & 0x00FFFFFFu) | (((colour_ >> 24) + 10u) & 0xFFu) << 24; }

void CurveItem::setBlinkAlpha(int alpha)
{
    if (kind_ == PEN_BLINKING)
        colour_ = (colour_ & 0x00FFFFFFu) | (uint32_t(alpha) & 0xFFu) << 24;
}

void CurveItem::drawContent(QPainter& painter)
{
    drawStroke(pen(), points_, outlineLeft_, outlineRight_, false, painter);
}

void CurveItem::setSize(float width, float height)
{
    if (resizePoints(width, height, pointsAtDown_, points_))
        buildOutline();
}

bool CurveItem::nearPath(PointF local) const
{
    const float limit = float(int(std::max(width_, 12.0f)));
    for (size_t i = 0; i + 1 < points_.size(); ++i) {
        bool within = false;
        const float d = pointToSegmentDistance(points_[i], local, points_[i + 1], within);
        if (within && d < limit)
            return true;
    }
    return false;
}

int CurveItem::pointerDown(PointF local, PointF page)
{
    const RectF frame = frameRect();
    if (hasFlag(ItemFlag::LOCKED)) {
        setSelected(false);
        return 0;
    }
    if (isSelected())
        setSelected(frame.contains(page));
    else
        setSelected(frame.contains(page) && nearPath(local));
    if (isSelected()) {
        recordDown(hitTest(local, page), local, page);
        pointsAtDown_ = points_;
    }
    return 0;
}
