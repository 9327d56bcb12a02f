/*
 * Turns a pointer position into a hit code and a hit code into a new selection rectangle. hitTest
 * and draw take their handle positions from the same handleCentre, so the circles and the places
 * that react to a press stay together when the rectangle changes. dragSelection keeps no state: it
 * works from the rectangle and point of the press, so repeated moves do not add up rounding from
 * the tracker's floats.
 */
#include "whiteboard/capture/my_tracker.h"

#include <QPainter>

#include <algorithm>

namespace {
constexpr int kHandleOrder[] = {1, 2, 3, 4, 6, 7, 8, 9};

QRectF spanned(QPointF a, QPointF b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}
}  // namespace

QPointF MyTracker::handleCentre(int hit) const
{
    // Column from the keypad code: 1, 4, 7 left; 2, 8 middle; 3, 6, 9 right.
    const float cx = hit % 3 == 1 ? x : hit % 3 == 2 ? x + width / 2 : x + width;
    // Rows grow downwards on the screen, so 7 to 9 take y itself and 1 to 3 take y + height. Code
    // 6 gives x + width and y + height / 2, the middle of the right edge.
    const float cy = hit >= 7 ? y : hit >= 4 ? y + height / 2 : y + height;
    return {cx, cy};
}

int MyTracker::hitTest(QPointF p) const
{
    if (!hasSelection())
        return NONE;
    const qreal half = handleSize / 2;
    // On a small selection the squares overlap and the first code wins: with a 10 x 10 selection
    // at (0, 0) and 16-pixel handles, (5, 5) hits BOTTOM_LEFT, not INSIDE.
    for (int hit : kHandleOrder) {
        const QPointF c = handleCentre(hit);
        if (p.x() >= c.x() - half && p.x() < c.x() + half && p.y() >= c.y() - half && p.y() < c.y() + half)
            return hit;
    }
    if (p.x() >= x && p.x() < x + width && p.y() >= y && p.y() < y + height)
        return INSIDE;
    return NONE;
}

void MyTracker::setFromPoints(QPointF a, QPointF b) { setRect(spanned(a, b)); }

void MyTracker::draw(QPainter& painter) const
{
    if (!hasSelection())
        return;
    const QColor c = QColor::fromRgba(colour);
    painter.save();
    QPen dashed(c, 1, Qt::DashLine);
    dashed.setCosmetic(true);
    painter.setPen(dashed);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    for (int hit : kHandleOrder)
        painter.drawEllipse(handleCentre(hit), handleSize / 2, handleSize / 2);
    painter.restore();
}

QRectF dragSelection(int hit, const QRectF& r, QPointF press, QPointF p, QSizeF screen)
{
    const qreal x0 = r.x(), y0 = r.y(), w0 = r.width(), h0 = r.height();
    QPointF anchor, moving;
    switch (hit) {
    case MyTracker::BOTTOM_LEFT: anchor = {x0 + w0, y0}, moving = p; break;
    // An edge handle takes its other coordinate from the old rectangle, so one dimension stays
    // fixed. Dragged past the anchor it flips: a selection from y 100 to 300 pulled to 40 ends up
    // as 40 to 100.
    case MyTracker::BOTTOM: anchor = {x0, y0}, moving = {x0 + w0, p.y()}; break;
    case MyTracker::BOTTOM_RIGHT: anchor = {x0, y0}, moving = p; break;
    case MyTracker::LEFT: anchor = {x0 + w0, y0}, moving = {p.x(), y0 + h0}; break;
    case MyTracker::RIGHT: anchor = {x0, y0}, moving = {p.x(), y0 + h0}; break;
    case MyTracker::TOP_LEFT: anchor = {x0 + w0, y0 + h0}, moving = p; break;
    case MyTracker::TOP: anchor = {x0, y0 + h0}, moving = {x0 + w0, p.y()}; break;
    case MyTracker::TOP_RIGHT: anchor = {x0, y0 + h0}, moving = p; break;
    case MyTracker::INSIDE: {
        // The selection keeps its size and stays on the screen.
        const qreal nx = std::clamp(x0 + (p.x() - press.x()), 0.0, std::max(0.0, screen.width() - w0));
        // The inner max keeps the upper bound from going below 0, which std::clamp does not allow,
        // when the selection is higher than the screen.
        const qreal ny = std::clamp(y0 + (p.y() - press.y()), 0.0, std::max(0.0, screen.height() - h0));
        return QRectF(nx, ny, std::min(w0, screen.width()), std::min(h0, screen.height()));
    }
    default: anchor = press, moving = p; break;
    }
    // The pointer may leave the screen while the mouse is held; with both
    // points on the screen the span is the clipped span.
    const auto clampToScreen = [&screen](QPointF q) {
        return QPointF(std::clamp(q.x(), 0.0, screen.width()), std::clamp(q.y(), 0.0, screen.height()));
    };
    return spanned(clampToScreen(anchor), clampToScreen(moving));
}
