/*
 * Turns pointer presses and drags into moves, resizes and rotations of one page item, and draws
 * it. pointerDown hit-tests the point, sets the selection and records the rect, angle and pointer
 * position; dragTo works out each new state from that record rather than from the previous step,
 * so rounding errors do not build up. The rectangle is stored unturned and the angle applied about
 * its centre, which is the origin of local coordinates. hitTest and drawDecorations both build on
 * frameRect and have to change together.
 */
#include "whiteboard/graphics_item.h"

#include "whiteboard/board_context.h"
#include "capture/common/clock.h"
#include "whiteboard/graphics_page.h"

#include <QPainter>
#include <QPolygonF>
#include "platform/window_message.h"

#include <algorithm>
#include <atomic>

namespace {

// Ids come from one process-wide counter and are never reused, so a stale id
// can never name a later item.
std::atomic<int32_t> nextItemId{1};

// Equal to kHandle, so on an unturned item the handle squares fill the margin exactly and stay
// outside the body.
constexpr float kFrameMargin = 24;
constexpr float kHandle = 24;
constexpr float kMinSide = 32;
constexpr uint32_t kSelectionBlue = 0xFFB2CCED;

float radians(float degrees) { return degrees * kItemPi / 180; }

// y grows downwards, so a positive angle turns clockwise on screen: (1, 0) turned by 90 becomes
// (0, 1), which points down.
PointF turn(PointF p, float degrees)
{
    const float a = radians(degrees);
    const float c = std::cos(a), s = std::sin(a);
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

QPointF qt(PointF p) { return {p.x, p.y}; }
QRectF qt(RectF r) { return {r.x, r.y, r.width, r.height}; }

// Keeps the aspect ratio of (w0, h0) for the corner handles, the smaller side
// raised to the minimum.
void keepAspect(float w0, float h0, float& w, float& h)
{
    // Without a positive starting size there is no ratio to keep, and the divisions below would be
    // by zero. The negated test also catches NaN.
    if (!(w0 > 0) || !(h0 > 0)) {
        w = std::max(w, kMinSide);
        h = std::max(h, kMinSide);
        return;
    }
    // The larger of the two factors wins. A 200 x 100 item pulled to 220 x 140 gives max(1.4, 1.1)
    // = 1.4, so it becomes 280 x 140; shrunk to 20 x 10 it has its height raised to 32 and its
    // width to 64.
    const float s = std::max(h / h0, w / w0);
    w = w0 * s;
    h = h0 * s;
    if (h < w) {
        h = std::max(h, kMinSide);
        w = w0 * h / h0;
    } else {
        w = std::max(w, kMinSide);
        h = h0 * w / w0;
    }
}

}  // namespace

GraphicsItem::GraphicsItem(RectF rect, GraphicsPage* page)
    : id_(nextItemId.fetch_add(1)), created_(gettime()), rect_(rect), page_(page)
{
}

const BoardContext& GraphicsItem::context() const { return page_->context(); }

PointF GraphicsItem::pageToLocal(PointF page) const { return turn(page - centre(), -angle_); }

PointF GraphicsItem::localToPage(PointF local) const { return centre() + turn(local, angle_); }

RectF GraphicsItem::frameRect() const
{
    const RectF l = localRect();
    const PointF corners[4] = {{l.x, l.y}, {l.right(), l.y}, {l.x, l.bottom()}, {l.right(), l.bottom()}};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        const PointF p = localToPage(corners[i]);
        // The first corner seeds all four limits; starting from 0 would pull the page origin into
        // the box. A 100 x 40 item turned by 90 degrees spans 40 x 100, and 88 x 148 with the
        // margins.
        minX = i ? std::min(minX, p.x) : p.x;
        maxX = i ? std::max(maxX, p.x) : p.x;
        minY = i ? std::min(minY, p.y) : p.y;
        maxY = i ? std::max(maxY, p.y) : p.y;
    }
    return {minX - kFrameMargin, minY - kFrameMargin, maxX - minX + 2 * kFrameMargin,
            maxY - minY + 2 * kFrameMargin};
}

bool GraphicsItem::resizePoints(float width, float height, const std::vector<PointF>& atDown,
                                std::vector<PointF>& points)
{
    // The qualified call runs the base version, so an override of setSize can call this method
    // without recursing. The rect has the new size even when the result is false.
    GraphicsItem::setSize(width, height);
    if (atDown.size() != points.size() || atDown.empty())
        return false;
    const RectF down = downRect();
    const float sx = down.width > 0 ? rect().width / down.width : 1;
    const float sy = down.height > 0 ? rect().height / down.height : 1;
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = {atDown[i].x * sx, atDown[i].y * sy};
    return true;
}

void GraphicsItem::setSize(float width, float height)
{
    // Read before either side changes, because centre() is computed from the rect being edited.
    const PointF c = centre();
    if (width > 0) {
        rect_.width = width;
        rect_.x = c.x - width / 2;
    }
    if (height > 0) {
        rect_.height = height;
        rect_.y = c.y - height / 2;
    }
}

int32_t GraphicsItem::hitTest(PointF local, PointF page) const
{
    if (!visible_)
        return HIT_NONE;
    // The body is tested in local coordinates, so it follows the turn; the frame and its handles
    // are upright and tested in page coordinates.
    if (localRect().contains(local))
        return HIT_BODY;
    const RectF f = frameRect();
    if (!f.contains(page)) {
        const QImage& icon = context().deleteIcon;
        // Must match where drawDecorations paints the icon: with the frame's right edge at 300 and
        // an icon 32 wide, the button spans x from 236 to 268.
        const RectF button(f.right() - 2.0f * icon.width(), f.bottom(), icon.width(), icon.height());
        if (isSelectedUnlocked() && button.contains(page))
            return HIT_DELETE;
        return HIT_NONE;
    }
    const float L = f.x, R = f.right() - kHandle, C = f.x + f.width / 2 - kHandle / 2;
    const float T = f.y, B = f.bottom() - kHandle, M = f.y + f.height / 2 - kHandle / 2;
    const struct {
        float x, y;
        int32_t code;
    } handles[] = {{L, B, 1}, {C, B, 2}, {R, B, 3}, {L, M, 4}, {R, M, 6}, {L, T, 7}, {C, T, 8}, {R, T, 9}};
    // Squares overlap on small items and the first in the list wins: in a frame 48 wide the left
    // corner covers 0 to 24 and the middle handle 12 to 36, so x = 20 is the corner.
    for (const auto& h : handles)
        if (RectF(h.x, h.y, kHandle, kHandle).contains(page))
            return h.code;
    return HIT_FRAME;
}

void GraphicsItem::recordDown(int32_t hit, PointF local, PointF page)
{
    downHit_ = hit;
    downAngle_ = angle_;
    downLocal_ = local;
    downPage_ = page;
    downRect_ = rect_;
}

int GraphicsItem::pointerDown(PointF local, PointF page)
{
    if (!visible_)
        return 0;
    // Tested before the selection changes, so the delete button answers only on an item that was
    // already selected. A miss deselects and leaves the old record, which dragTo and pointerUp
    // ignore while unselected.
    const int32_t code = hitTest(local, page);
    setSelected(code != HIT_NONE);
    if (selected_)
        recordDown(code, local, page);
    return 0;
}

int GraphicsItem::pointerUp(PointF, PointF)
{
    if (visible_ && isSelectedUnlocked() && downHit_ == HIT_DELETE)
        postWindowMessage(context().boardWindow, UM_DELETE_ITEM, id_, 0);
    return 0;
}

int GraphicsItem::dragTo(PointF, PointF page, uint32_t buttons)
{
    if (!visible_ || !isSelectedUnlocked() || !(buttons & 1))
        return 0;
    const PointF d = page - downPage_;
    switch (downHit_) {
    case HIT_BODY:
    case HIT_FRAME:
        rect_.x = downRect_.x + d.x;
        rect_.y = downRect_.y + d.y;
        break;
    case HIT_ROTATE:
        rotateTo(page);
        break;
    default:
        resizeBy(downHit_, d.x, d.y);
        break;
    }
    return 0;
}

// Each side changes by twice the pointer movement because the centre stays.
void GraphicsItem::resizeBy(int32_t hit, float dx, float dy)
{
    const float w0 = downRect_.width, h0 = downRect_.height;
    float w = w0, h = h0;
    switch (hit) {
    case 1: w = w0 - 2 * dx; h = h0 + 2 * dy; keepAspect(w0, h0, w, h); break;
    case 2: h = std::max(h0 + 2 * dy, kMinSide); break;
    case 3: w = w0 + 2 * dx; h = h0 + 2 * dy; keepAspect(w0, h0, w, h); break;
    case 4: w = std::max(w0 - 2 * dx, kMinSide); break;
    case 6: w = std::max(w0 + 2 * dx, kMinSide); break;
    case 7: w = w0 - 2 * dx; h = h0 - 2 * dy; keepAspect(w0, h0, w, h); break;
    case 8: h = std::max(h0 - 2 * dy, kMinSide); break;
    default: return;
    }
    setSize(w, h);
}

// The turn is the signed angle from the pointer-down direction to the current
// one, both seen from the centre in the item's frame at pointer-down; it
// follows the pointer whatever the item's angle and never becomes NaN.
void GraphicsItem::rotateTo(PointF page)
{
    const PointF u = downLocal_;
    // Turning back by the angle at the press brings this vector into the frame downLocal_ was
    // recorded in.
    const PointF w = turn(page - downRect_.centre(), -downAngle_);
    if (length(u) == 0 || length(w) == 0)
        return;
    // With u = (10, 0) and w = (0, 10) the cross product is 100 and the dot product 0, so atan2
    // gives 90 degrees, clockwise on screen.
    const double cross = double(u.x) * w.y - double(u.y) * w.x;
    const double dot = double(u.x) * w.x + double(u.y) * w.y;
    const float t = float(std::atan2(cross, dot) * 180 / kItemPi);
    angle_ = downAngle_ + t;
}

void GraphicsItem::draw(QPainter& painter, RectF viewport)
{
    if (!visible_)
        return;
    const PointF vc = viewport.centre();
    painter.save();
    painter.translate(qt(centre() - vc));
    painter.rotate(angle_);
    drawContent(painter);
    painter.restore();
    if (!isSelectedUnlocked())
        return;
    // The decorations use page coordinates without the item's rotation, since the frame is the
    // upright box around the turned item.
    painter.save();
    painter.translate(qt(PointF(0, 0) - vc));
    drawDecorations(painter);
    painter.restore();
}

void GraphicsItem::drawDecorations(QPainter& painter) const
{
    const RectF f = frameRect();
    // Half a handle inside the frame, so the dotted line runs through the centres of the squares
    // hitTest checks.
    const RectF d(f.x + 12, f.y + 12, f.width - 24, f.height - 24);

    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen dotted(QColor::fromRgba(0xFFFFFFFF), 3, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dotted.setDashPattern({1, 1});  // one pen width on, one off
    painter.setPen(dotted);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(qt(d));

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kSelectionBlue));
    const QPointF mids[] = {{d.x + d.width / 2, d.y}, {d.x + d.width / 2, d.bottom()},
                            {d.x, d.y + d.height / 2}, {d.right(), d.y + d.height / 2}};
    for (const QPointF& m : mids)
        painter.drawEllipse(m, 12.0, 12.0);
    const float l = d.x - 6, t = d.y - 6, r = d.right() + 6, b = d.bottom() + 6;
    painter.drawPolygon(QPolygonF({{l, t}, {l + 24, t}, {l, t + 24}}));
    painter.drawPolygon(QPolygonF({{l, b}, {l + 24, b}, {l, b - 24}}));
    painter.drawPolygon(QPolygonF({{r, b}, {r - 24, b}, {r, b - 24}}));
    const QPointF rotateCentre(d.right(), d.y);
    painter.drawEllipse(rotateCentre, 18.0, 18.0);
    const BoardContext& ctx = context();
    if (!ctx.rotateIcon.isNull())
        painter.drawImage(QRectF(rotateCentre.x() - 18, rotateCentre.y() - 18, 36, 36), ctx.rotateIcon);
    if (!ctx.deleteIcon.isNull())
        painter.drawImage(QPointF(f.right() - 2.0f * ctx.deleteIcon.width(), f.bottom()), ctx.deleteIcon);
}
