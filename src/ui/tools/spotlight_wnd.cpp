/*
 * Keeps a ready-made picture of the darkened screen in layer_ and redraws it whenever the hole
 * changes. show takes the desktop snapshot, picks the layer mode and starts the timer that keeps
 * the window on top. The client commands and the mouse handlers change centre, radius, shape or
 * magnify and then call render, which composes the layer from holePath and, when magnifying, the
 * snapshot. paintEvent only copies the exposed part of the layer.
 */
#include "ui/tools/spotlight_wnd.h"

#include "platform/logger.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <climits>

namespace {

constexpr const char* kSpotStateClass = "com.vantrel.tq.msg.MsgSpotState";

// clamp with the lower bound winning when the bounds cross.
int clampLowWins(int v, int low, int high) { return std::max(low, std::min(v, high)); }

}  // namespace

SpotlightWnd::SpotlightWnd(ToolWindowLinks links)
    : broadcaster_(*links.broadcaster), flags_(*links.flags), screen_(links.screen.withDefaults())
{
    applyLayerMode(mode_);
    raiseTimer_.setInterval(kRaiseTimerMs);
    connect(&raiseTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            setGeometry(monitor_);
            raise();
        }
    });
}

void SpotlightWnd::show(bool on)
{
    if (on == isVisible())
        return;  // a show while shown keeps the old snapshot and says nothing
    if (on) {
        monitor_ = screen_.monitorRect();
        screenWidth_ = monitor_.width();
        screenHeight_ = monitor_.height();
        // Grabbed while this window is still hidden, or the snapshot would contain the spotlight
        // itself.
        snapshot_ = screen_.grab();
        if (snapshot_.isNull())
            logout("SpotlightWnd: no desktop snapshot");
        else if (snapshot_.size() != monitor_.size())
            snapshot_ = snapshot_.scaled(monitor_.size());
        mode_ = chooseLayerMode(screen_.compositing(), screenWidth_, INT_MAX, "SpotlightWnd");
        applyLayerMode(mode_);
        placeOnMonitor(this, monitor_);
        raiseTimer_.start();
        centre_ = QPoint(screenWidth_ / 2, screenHeight_ / 2);
        setCursor(Qt::BlankCursor);
        render();
        // The flag before the word: a client that heard state 1 has its moves routed here.
        flags_.spotlightShown.set(true);
        sendState(1);
    } else {
        hide();
        raiseTimer_.stop();
        unsetCursor();
        flags_.spotlightShown.set(false);
        sendState(0);
    }
}

void SpotlightWnd::toggleMagnify()
{
    if (!isVisible())
        return;
    magnify_ = !magnify_;
    render();
}

void SpotlightWnd::nextShape()
{
    if (!isVisible())
        return;
    // Circle, square, band and round again; this relies on the enum values being 0, 1 and 2.
    shape_ = static_cast<Shape>((shape_ + 1) % 3);
    render();
}

void SpotlightWnd::resize(bool larger)
{
    if (!isVisible())
        return;
    const int height = screen_.monitorRect().height();
    // On a 1080 high screen the limit is 472: growing from 240 gives 260 and so on to 460, then
    // 472. Shrinking from there ends 112, 100.
    radius_ = larger ? std::min(radius_ + kRadiusStep, height * 7 / 16) : std::max(radius_ - kRadiusStep, kMinRadius);
    render();
}

void SpotlightWnd::moveBy(int16_t dx, int16_t dy)
{
    if (dx == 0 && dy == 0)
        return;
    // Zero moves return before the count. From x = 100, moves of 4 and 6 give 106: the first is
    // dropped, not saved up for the second.
    if (++moveCounter_ % 2 != 0)
        return;  // every second movement is applied
    centre_ = QPoint(std::clamp(centre_.x() + dx, 0, screenWidth_), std::clamp(centre_.y() + dy, 0, screenHeight_));
    render();
}

void SpotlightWnd::moveTo(int x, int y)
{
    centre_ = QPoint(std::clamp(x, 0, screenWidth_), std::clamp(y, 0, screenHeight_));
    render();
}

QPoint SpotlightWnd::drawingCentre() const
{
    // centre_ keeps the pointer's position and only the drawn hole is held inside the screen: at
    // radius 240, x = 10 is drawn at 240. If the screen is smaller than the hole the bounds cross,
    // which std::clamp does not allow, so the lower one wins.
    return {clampLowWins(centre_.x(), radius_, screenWidth_ - radius_),
            clampLowWins(centre_.y(), radius_, screenHeight_ - radius_)};
}

QPainterPath SpotlightWnd::holePath() const
{
    const QPoint c = drawingCentre();
    const int r = radius_;
    QPainterPath path;
    switch (shape_) {
    case circle:
        path.addEllipse(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
        break;
    case square:
        path.addRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
        break;
    case band:
        path.addRect(QRectF(magnify_ ? 0 : 16, c.y() - r, screenWidth_ - 32, 2 * r));
        break;
    }
    return path;
}

// Draws the snapshot at double size inside the hole: a radius of 240 takes 240x240 pixels around
// the centre and fills 480x480. Needs a snapshot; render calls it only when there is one.
void SpotlightWnd::drawMagnified(QPainter& painter, const QPainterPath& hole) const
{
    const QPoint c = drawingCentre();
    const int r = radius_, w = screenWidth_;
    QRect source, target;
    if (shape_ == band) {
        // The band spans the screen, so the pointer's x chooses which half is enlarged. At width
        // 1920 sx stays within 480 to 1440, and the source starts between 0 and 960.
        const int sx = clampLowWins(centre_.x(), w / 4, w - w / 4);
        source = QRect(sx - w / 4, c.y() - r / 2, w / 2, r);
        target = QRect(0, c.y() - r, 2 * (w / 2), 2 * r);
    } else {
        source = QRect(c.x() - r / 2, c.y() - r / 2, r, r);
        target = QRect(c.x() - r, c.y() - r, 2 * r, 2 * r);
    }
    painter.save();
    // The target is a rectangle; without the clip its corners would cover the dark area around a
    // circle.
    painter.setClipPath(hole);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(target, snapshot_, source);
    painter.restore();
}

// The layer: in the translucent mode its alpha is what the compositor
// blends (dark outside, the veil or the magnified desktop inside); in the
// opaque mode the snapshot stands for the desktop behind.
void SpotlightWnd::render()
{
    // No show has set the monitor yet, so there is no size to draw at.
    if (monitor_.isEmpty())
        return;
    // A new QImage is uninitialised; this is fine because each branch below first covers the whole
    // layer.
    if (layer_.size() != monitor_.size())
        layer_ = QImage(monitor_.size(), QImage::Format_ARGB32_Premultiplied);
    const QPainterPath hole = holePath();
    QPainterPath outside;
    outside.addRect(QRectF(layer_.rect()));
    outside = outside.subtracted(hole);
    QPainter painter(&layer_);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool opaque = mode_ == LayerMode::opaque && !snapshot_.isNull();
    if (opaque) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, snapshot_);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillPath(outside, QColor::fromRgba(kDark));
        if (magnify_)
            drawMagnified(painter, hole);
    } else if (magnify_ && snapshot_.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(layer_.rect(), QColor::fromRgba(kVeil));
    } else {
        // Source mode writes the alpha itself. Blended over the opaque black, the veil would come
        // out opaque and hide the desktop behind the hole.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(layer_.rect(), QColor::fromRgba(kOpaqueBlack));
        painter.fillPath(outside, QColor::fromRgba(kDark));
        if (magnify_)
            drawMagnified(painter, hole);
        else
            painter.fillPath(hole, QColor::fromRgba(kVeil));
    }
    // Back to blending for the outline. The pen is centred on the path, so 8 of its 16 pixels lie
    // on each side and cover the seam between hole and dark area.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(QColor::fromRgba(kOutline), kOutlineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(hole);
    painter.end();
    update();
}

void SpotlightWnd::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    // Replaces the window's pixels, alpha included; blending would let the previous frame show
    // through the translucent parts.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (layer_.isNull())
        painter.fillRect(e->rect(), QColor::fromRgba(kDark));
    else
        painter.drawImage(e->rect().topLeft(), layer_, e->rect());
}

void SpotlightWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    pressPoint_ = centre_ = e->position().toPoint();
}

void SpotlightWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    // Not clamped here: a drag can leave the window, and drawingCentre keeps the hole on the
    // screen.
    centre_ = e->position().toPoint();
    render();
}

void SpotlightWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    centre_ = e->position().toPoint();
    dragging_ = false;
    render();
}

void SpotlightWnd::sendState(int state)
{
    Json::Value message(Json::objectValue);
    message["state"] = state;
    broadcaster_.broadcast(kSpotStateClass, message);
}
