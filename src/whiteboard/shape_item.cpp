#include "whiteboard/shape_item.h"

#include "whiteboard/board_utilities.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// 18, 36 and 72 degrees in radians, to the precision the shapes are pinned to.
constexpr float k18 = 0.31415926f;
constexpr float k36 = 0.62831852f;
constexpr float k72 = 1.25663704f;

// Miter joins as a GDI+ pen's default: the miter, from the inner to the
// outer corner, may be ten pen widths long, so star and triangle tips keep
// their points. Qt measures its limit from the join point to the tip and
// clips there: half the length, so 5.
constexpr double kMiterLimit = 5.0;

QPointF qt(PointF p) { return {p.x, p.y}; }

RectF spanned(PointF p, PointF q) { return rectFromPoints(p.x, p.y, q.x, q.y); }

// x (or y) of a box of extent `side` that has one corner at A and reaches
// towards B.
float towards(float a, float b, float side) { return a < b ? a : a - side; }

ShapeItem::Points starPoints(RectF box)
{
    const PointF c = box.centre();
    const float R = box.width / 2;
    const float r = R / (std::tan(k72) * std::sin(k36) + std::cos(k36));
    return {{c.x, c.y - R},
            {c.x + r * std::sin(k36), c.y - r * std::cos(k36)},
            {c.x + R * std::cos(k18), c.y - R * std::sin(k18)},
            {c.x + r * std::sin(k72), c.y + r * std::cos(k72)},
            {c.x + R * std::sin(k36), c.y + R * std::cos(k36)},
            {c.x, c.y + r},
            {c.x - R * std::sin(k36), c.y + R * std::cos(k36)},
            {c.x - r * std::sin(k72), c.y + r * std::cos(k72)},
            {c.x - R * std::cos(k18), c.y - R * std::sin(k18)},
            {c.x - r * std::sin(k36), c.y - r * std::cos(k36)}};
}

ShapeItem::Points hexagonPoints(RectF b)
{
    const float x = b.x, y = b.y, w = b.width, h = b.height;
    return {{x + w / 4, y}, {x + 3 * w / 4, y}, {x + w, y + h / 2}, {x + 3 * w / 4, y + h}, {x + w / 4, y + h},
            {x, y + h / 2}};
}

ShapeItem::Points pentagonPoints(RectF b)
{
    const float x = b.x, y = b.y, w = b.width, H = b.height;
    const float k = std::sin(k36) / (2 * std::sin(k72));
    const float shoulder = y + (1 - std::cos(k72)) * H / (std::cos(k36) + 1);
    return {{x + w / 2, y}, {x + w, shoulder}, {x + (k + 0.5f) * w, y + H}, {x + (0.5f - k) * w, y + H}, {x, shoulder}};
}

void fillDisc(QPainter& painter, const QColor& colour, PointF centre, float radius)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(qt(centre), radius, radius);
}

// A line whose end at B is a filled head as long as it is wide at its base:
// 2 x width, but never under kMinArrowHead, so that a thin arrow still
// reads as one. The line stops at the base and starts with a round cap.
constexpr float kMinArrowHead = 20;  // page units

void drawArrow(QPainter& painter, const QColor& colour, float width, PointF a, PointF b)
{
    const PointF d = b - a;
    const float len = length(d);
    if (len == 0)
        return;
    const PointF u = d * (1 / len);
    const PointF n(-u.y, u.x);
    const float head = std::max(2 * width, kMinArrowHead);
    const PointF base = b - u * head;
    if (len > head) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(qt(a), qt(base));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPolygon(QPolygonF({qt(b), qt(base + n * (head / 2)), qt(base - n * (head / 2))}));
}

void drawLineKind(QPainter& painter, const ShapeStyle& style, PointF a, PointF b)
{
    const QColor colour = QColor::fromRgba(style.colour);
    const float w = style.width;
    switch (style.kind) {
    case SHAPE_ARROW:
        drawArrow(painter, colour, w, a, b);
        return;
    case SHAPE_DASHED_LINE: {
        // One cap serves line ends and dash ends here: flat dashes of three
        // widths on, one off, and the round ends as dots.
        QPen pen(colour, w, Qt::CustomDashLine, Qt::FlatCap, Qt::RoundJoin);
        pen.setDashPattern({3, 1});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(qt(a), qt(b));
        fillDisc(painter, colour, a, w / 2);
        fillDisc(painter, colour, b, w / 2);
        return;
    }
    case SHAPE_ROUND_ENDS:
        painter.setPen(QPen(colour, w, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(qt(a), qt(b));
        fillDisc(painter, colour, a, w);
        fillDisc(painter, colour, b, w);
        return;
    case SHAPE_HATCHED_BAND: {
        // The hatch lies in device space with a transparent background,
        // whatever the item's place and turn. A pattern pen's pattern would
        // follow the painter's translation: the band's outline is filled in
        // device coordinates instead.
        QPainterPathStroker stroker;
        stroker.setWidth(w);
        stroker.setCapStyle(Qt::FlatCap);
        QPainterPath centre(qt(a));
        centre.lineTo(qt(b));
        const QPainterPath band = painter.transform().map(stroker.createStroke(centre));
        painter.resetTransform();
        painter.fillPath(band, QBrush(colour, Qt::BDiagPattern));
        return;
    }
    default:
        painter.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(qt(a), qt(b));
        return;
    }
}

}  // namespace

ShapeItem::ShapeItem(RectF rect, GraphicsPage* page) : GraphicsItem(rect, page) {}

void ShapeItem::setStyle(const ShapeStyle& style)
{
    kind_ = style.kind;
    colour_ = style.colour;
    width_ = style.width;
}

void ShapeItem::setPointsFromPage(const Points& pagePoints)
{
    points_.clear();
    points_.reserve(pagePoints.size());
    for (const PointF& p : pagePoints)
        points_.push_back(pageToLocal(p));
}

void ShapeItem::setPointsLocal(const Points& localPoints) { points_ = localPoints; }

RectF ShapeItem::boundingRect(int32_t kind, PointF a, PointF b)
{
    const RectF r = spanned(a, b);
    switch (kind) {
    case SHAPE_SQUARE:
    case SHAPE_CIRCLE:
    case SHAPE_STAR: {
        const float s = std::max(r.width, r.height);
        return {towards(a.x, b.x, s), towards(a.y, b.y, s), s, s};
    }
    case SHAPE_HEXAGON:
    case SHAPE_PENTAGON: {
        const float w = r.width;
        const float h = kind == SHAPE_HEXAGON ? w * std::sqrt(3.0f) / 2
                                              : w * (std::cos(k36) + 1) / (2 * std::sin(k72));
        return {towards(a.x, b.x, w), towards(a.y, b.y, h), w, h};
    }
    default:
        return r;
    }
}

ShapeItem::Points ShapeItem::buildPoints(int32_t kind, PointF a, PointF b)
{
    switch (kind) {
    case SHAPE_LINE:
    case SHAPE_ARROW:
    case SHAPE_DASHED_LINE:
    case SHAPE_ROUND_ENDS:
    case SHAPE_HATCHED_BAND:
    case SHAPE_CIRCLE:
    case SHAPE_ELLIPSE:
        return {a, b};
    case SHAPE_SQUARE:
    case SHAPE_RECTANGLE: {
        const RectF r = spanned(a, b);
        return {{r.x, r.y}, {r.right(), r.y}, {r.right(), r.bottom()}, {r.x, r.bottom()}};
    }
    case SHAPE_ISOSCELES_TRIANGLE:
        return {{a.x, b.y}, {b.x, b.y}, {(a.x + b.x) / 2, a.y}};
    case SHAPE_RIGHT_TRIANGLE:
        return {a, b, {a.x, b.y}};
    case SHAPE_STAR:
        return starPoints(boundingRect(kind, a, b));
    case SHAPE_HEXAGON:
        return hexagonPoints(boundingRect(kind, a, b));
    case SHAPE_PENTAGON:
        return pentagonPoints(boundingRect(kind, a, b));
    default:
        return {};
    }
}

ShapeItem::DragShape ShapeItem::fromDrag(int32_t kind, PointF a, PointF b)
{
    DragShape shape;
    shape.rect = boundingRect(kind, a, b);
    if (kind == SHAPE_SQUARE || kind == SHAPE_CIRCLE) {
        const RectF& r = shape.rect;
        shape.points = buildPoints(kind, {r.x, r.y}, {r.right(), r.bottom()});
    } else {
        shape.points = buildPoints(kind, a, b);
    }
    return shape;
}

void ShapeItem::drawShape(const ShapeStyle& style, const Points& points, QPainter& painter)
{
    if (points.size() < 2)
        return;
    painter.save();
    if (style.kind >= SHAPE_LINE && style.kind <= SHAPE_HATCHED_BAND) {
        drawLineKind(painter, style, points[0], points[1]);
    } else {
        QPen pen(QColor::fromRgba(style.colour), style.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(kMiterLimit);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (style.kind == SHAPE_CIRCLE || style.kind == SHAPE_ELLIPSE) {
            const RectF r = spanned(points[0], points[1]);
            painter.drawEllipse(QRectF(r.x, r.y, r.width, r.height));
        } else {
            QPolygonF polygon;
            polygon.reserve(qsizetype(points.size()));
            for (const PointF& p : points)
                polygon.push_back(qt(p));
            painter.drawPolygon(polygon);
        }
    }
    painter.restore();
}

void ShapeItem::drawContent(QPainter& painter) { drawShape(style(), points_, painter); }

void ShapeItem::setSize(float width, float height) { resizePoints(width, height, pointsAtDown_, points_); }

bool ShapeItem::nearOutline(PointF local) const
{
    const float limit = float(int(std::max(width_, 12.0f)));
    const size_t n = points_.size();
    const size_t segments = n >= 3 ? n : n - 1;  // a ring closes on the first point
    for (size_t i = 0; n >= 2 && i < segments; ++i) {
        bool within = false;
        const float d = pointToSegmentDistance(points_[i], local, points_[(i + 1) % n], within);
        if (within && d < limit)
            return true;
    }
    return false;
}

int ShapeItem::pointerDown(PointF local, PointF page)
{
    if (!isVisible())
        return 0;
    const RectF frame = frameRect();
    const int32_t code = hitTest(local, page);
    if (hasFlag(ItemFlag::LOCKED)) {
        setSelected(false);
        return 0;
    }
    if (isSelected() && code != HIT_DELETE) {
        setSelected(code != HIT_NONE);
    } else if (frame.contains(page)) {
        if (kind_ == SHAPE_CIRCLE || kind_ == SHAPE_ELLIPSE)
            GraphicsItem::pointerDown(local, page);
        else
            setSelected(nearOutline(local));
    }
    if (isSelected()) {
        recordDown(code, local, page);
        pointsAtDown_ = points_;
    }
    return 0;
}
