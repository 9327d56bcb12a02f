/*
 * Shows a still picture of the desktop enlarged, and tells clients when it appears and goes.
 * Showing grabs the picture and centres the view; painting then stretches the part given by
 * sourceRect over the window. Zoom steps and mouse drags change just the factor and the centre,
 * pass through clampCentre and ask for a repaint, so the desktop is not grabbed again while the
 * window is up.
 */
#include "ui/tools/magnifier_wnd.h"

#include "platform/logger.h"
#include "platform/thread_handoff.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kGlassStateClass = "com.vantrel.tq.msg.MsgGlassState";

// Unlike std::clamp this is defined for low > high: v 4 with low 5 and high 3 gives 5.
int clampLowWins(int v, int low, int high) { return std::max(low, std::min(v, high)); }

}  // namespace

MagniferWnd::MagniferWnd(ToolWindowLinks links)
    : broadcaster_(*links.broadcaster), flags_(*links.flags), screen_(links.screen.withDefaults())
{
    applyLayerMode(LayerMode::opaque);
}

void MagniferWnd::show(bool on)
{
    // A repeated call does nothing, so clients get no second state message and the picture is not
    // replaced.
    if (on == isVisible())
        return;
    if (on) {
        monitor_ = screen_.monitorRect();
        // Grabbed while the window is still hidden, so the window is not in its own picture. The
        // centre is reset below, but the factor stays as last set.
        snapshot_ = screen_.grab();
        if (snapshot_.isNull())
            logout("MagniferWnd: no desktop snapshot; the window stays black");
        placeOnMonitor(this, monitor_);
        centre_ = QPoint(monitor_.width() / 2, monitor_.height() / 2);
        shownAtMs_ = screen_.nowMs();
        // The flag before the word: a client that heard state 1 has its zoom keys routed here.
        flags_.magnifierShown.set(true);
        sendState(1);
        setCursor(Qt::BlankCursor);
        update();
    } else {
        hide();
        // Only its own flag: the overlay's stays as the overlay was last told.
        flags_.magnifierShown.set(false);
        sendState(0);
        unsetCursor();
    }
}

void MagniferWnd::zoomBy(float delta)
{
    // Rounded, because a float such as 0.1 is not exact and truncation could lose a step. 0.1
    // becomes 1 step, -0.1 becomes -1, and 0.04 becomes none.
    const int steps = static_cast<int>(std::lround(delta * 10));
    queueCall(this, [this, steps] { zoomTenths(steps); });
}

void MagniferWnd::zoomTenths(int steps)
{
    tenths_ = std::clamp(tenths_ + steps, kMinTenths, kMaxTenths);
    // A smaller factor shows a wider part, so the old centre may be too near an edge. At width
    // 1920, factor 4.0 allows x from 240, factor 2.0 only from 480.
    clampCentre();
    update();
}

// hw = trunc(w / factor) / 2, likewise hh; the lower bound wins.
void MagniferWnd::clampCentre()
{
    const int w = width() > 0 ? width() : monitor_.width(), h = height() > 0 ? height() : monitor_.height();
    const int hw = (w * 10 / tenths_) / 2, hh = (h * 10 / tenths_) / 2;
    centre_ = QPoint(clampLowWins(centre_.x(), hw, w - hw), clampLowWins(centre_.y(), hh, h - hh));
}

QRect MagniferWnd::sourceRect() const
{
    // At 1920 x 1080 and 20 tenths the part is 960 x 540; about centre (960, 540) it starts at
    // (480, 270).
    const int sw = width() * 10 / tenths_, sh = height() * 10 / tenths_;
    return QRect(centre_.x() - sw / 2, centre_.y() - sh / 2, sw, sh);
}

void MagniferWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (snapshot_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), snapshot_, sourceRect());
}

void MagniferWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    pressPoint_ = e->position().toPoint();
    centreAtPress_ = centre_;
    dragging_ = true;
}

void MagniferWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    const QPoint p = e->position().toPoint();
    // Worked out from the press, not from the last move, so truncation does not add up. At 20
    // tenths a drag of 100 pixels to the right moves the centre 50 to the left, which shifts the
    // enlarged picture by 100.
    centre_ = QPoint(static_cast<int>((pressPoint_.x() - p.x()) * 10.0 / tenths_ + centreAtPress_.x()),
                     static_cast<int>((pressPoint_.y() - p.y()) * 10.0 / tenths_ + centreAtPress_.y()));
    clampCentre();
    update();
}

void MagniferWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        dragging_ = false;
}

void MagniferWnd::sendState(int state)
{
    Json::Value message(Json::objectValue);
    message["state"] = state;
    broadcaster_.broadcast(kGlassStateClass, message);
}
