/*
 * Runs the annotation overlay: incoming points build up a current stroke, which then either joins
 * the kept list and the canvas layer or fades away. Drawing and showing are separate steps.
 * Changes to the layer gather in a pending rectangle, a counter remembers how many points of the
 * current stroke were presented, and present turns both into one repaint request. Showing the
 * window has a fixed order: the canvas is reset and cleared, the window placed, and only then the
 * flag set and the clients told.
 */
#include "ui/tools/brush_wnd.h"

#include "platform/logger.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kBrushStateClass = "com.vantrel.tq.msg.MsgBrushState";
constexpr int kDefaultPenSize = 5;
constexpr int kMaxPenSize = 64;

}  // namespace

// The broadcaster, controller and flags pointers are dereferenced here, so all three must be set
// before the window is made.
BrushWnd::BrushWnd(BrushLinks links)
    : broadcaster_(*links.broadcaster), controller_(*links.controller), flags_(*links.flags),
      penSize_(std::move(links.penSize)), screen_(links.screen.withDefaults())
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    applyLayerMode(mode_);
    current_.color = 0xFFFF0000;
    current_.width = penSize_.read ? penSize_.read() : kDefaultPenSize;

    raiseTimer_.setInterval(kRaiseTimerMs);
    fadeTimer_.setInterval(kFadeTimerMs);
    touchModeTimer_.setInterval(kTouchModeTimerMs);
    touchModeTimer_.setSingleShot(true);
    connect(&raiseTimer_, &QTimer::timeout, this, [this] { onRaiseTimer(); });
    connect(&fadeTimer_, &QTimer::timeout, this, [this] { fadeTick(); });
    connect(&touchModeTimer_, &QTimer::timeout, this, [this] { touchMode_ = false; });
    trailingPresent_.setSingleShot(true);
    connect(&trailingPresent_, &QTimer::timeout, this, [this] {
        // The stroke may have ended, or another present may have shown these points, since the
        // timer was started.
        if (strokeActive_ && presentedPoints_ < current_.points.size()) {
            present();
            lastPresentMs_ = screen_.nowMs();
        }
    });
}

BrushWnd::~BrushWnd() = default;

void BrushWnd::show(bool on)
{
    if (on) {
        const bool wasVisible = isVisible();
        monitor_ = screen_.monitorRect();
        const LayerMode mode = chooseLayerMode(screen_.compositing(), monitor_.width(), kMaxTranslucentWidth,
                                               "BrushWnd");
        QImage snapshot;
        if (mode == LayerMode::opaque) {
            // A grab while the overlay is up would picture the overlay itself.
            if (wasVisible && mode_ == mode && canvas_.opaque() && canvas_.size() == monitor_.size())
                snapshot = canvas_.snapshot();
            else
                snapshot = screen_.grab();
            if (snapshot.isNull()) {
                logout("BrushWnd: no desktop snapshot; the overlay shows the veil alone");
                snapshot = QImage(monitor_.size(), QImage::Format_ARGB32_Premultiplied);
                // An image is needed even without a grab, as a null snapshot would make the canvas
                // translucent. The grey is what the veil gives over black: an alpha of 0x14 is 20.
                snapshot.fill(QColor(20, 20, 20));
            }
        }
        mode_ = mode;
        applyLayerMode(mode_);
        canvas_.reset(monitor_.size(), snapshot);
        // Has to follow reset: its rebuild fills the new layer, and it drops the strokes of the
        // last showing.
        clear();
        placeOnMonitor(this, monitor_);
        raiseTimer_.start();
        // Read from the setting again, which also ends a width scaled for a Miracast client. A
        // stored 0 gives 1 and a stored 200 gives 64.
        current_.width = std::clamp(penSize_.read ? penSize_.read() : kDefaultPenSize, 1, kMaxPenSize);
        // The flag before the word: a client that heard state 1 has its pen routed here.
        flags_.brushShown.set(true);
        Json::Value state(Json::objectValue);
        state["state"] = 1;
        broadcaster_.broadcast(kBrushStateClass, state);
    } else {
        hide();
        raiseTimer_.stop();
        flags_.brushShown.set(false);
        // A pen still down at closing would otherwise leave the flag set, and local presses are
        // ignored while it is.
        flags_.remotePenDown.set(false);
        Json::Value state(Json::objectValue);
        state["state"] = 0;
        broadcaster_.broadcast(kBrushStateClass, state);
    }
    fadeAngle_ = 0;
    current_.color |= 0xFF000000u;
    touchMode_ = false;
}

// The colour is made opaque whatever the top byte of rgb holds. For Miracast red and blue change
// places, so 0x112233 becomes 0x332211. The current stroke's whole area is marked because all of
// it changes colour, but it is repainted only with the next present.
void BrushWnd::setColor(int rgb)
{
    QRgb color = 0xFF000000u | static_cast<QRgb>(rgb);
    if (miracast())
        color = qRgba(qBlue(color), qGreen(color), qRed(color), qAlpha(color));
    current_.color = color;
    pendingDirty_ |= BrushCanvas::strokeRect(current_);
}

// A Miracast client's size is in its own pixels and is scaled by the ratio of the heights: 10 on a
// client 2160 high becomes 5 on a monitor 1080 high. The product is taken in 64 bits so that it
// cannot overflow. This path returns before the write, so a scaled width never replaces the stored
// setting; an unknown client height of 0 falls through to the unscaled path.
void BrushWnd::setPenSize(int size)
{
    const int clientHeight = miracast() ? controller_.controllingHeight() : 0;
    if (clientHeight > 0) {
        const int64_t scaled = int64_t(size) * screen_.monitorRect().height() / clientHeight;
        current_.width = static_cast<int32_t>(std::clamp<int64_t>(scaled, 1, INT32_MAX));
        return;
    }
    current_.width = size;
    if (penSize_.write)
        penSize_.write(size);
}

// Both the current stroke and the kept list must be empty before the rebuild, which draws whatever
// is kept. It marks the whole layer, so the present that follows also wipes the current stroke off
// the screen.
void BrushWnd::clear()
{
    current_.points.clear();
    presentedPoints_ = 0;
    kept_.clear();
    keptPoints_ = 0;
    renderStrokes(true);
    present();
}

// The points are a flat list of x, y pairs; a last value without a partner is ignored, so five
// numbers give two points. Only the layer's pixels change, and they reach the screen with the next
// present.
void BrushWnd::erasePath(const std::vector<int32_t>& points, int diameter)
{
    std::vector<QPoint> path;
    path.reserve(points.size() / 2);
    for (size_t i = 0; i + 1 < points.size(); i += 2)
        path.emplace_back(points[i], points[i + 1]);
    if (path.empty())
        return;
    pendingDirty_ |= canvas_.erase(path, diameter, !miracast());
}

void BrushWnd::present()
{
    // Must be worked out before the counter moves on, since it tells which points are new. The
    // update below only queues a repaint; the drawing happens in paintEvent.
    const QRect changed = (pendingDirty_ | BrushCanvas::changedRect(current_, presentedPoints_)) & rect();
    pendingDirty_ = QRect();
    presentedPoints_ = current_.points.size();
    ++presentCount_;
    lastPresentRect_ = changed;
    if (!changed.isEmpty())
        update(changed);
}

// A press and a release are presented at once, while the moves between them go through the
// throttle. When both flags are set the press wins.
void BrushWnd::addPointerPoint(int x, int y, bool released, bool pressed)
{
    if (!isVisible())
        return;
    const QPoint p(x, y);
    if (pressed) {
        newStroke(p);
        present();
        strokeActive_ = true;
        lastPresentMs_ = screen_.nowMs();
    } else if (released) {
        appendBoundedPoint(p);
        keepCurrentStroke();
        present();
        strokeActive_ = false;
    } else if (strokeActive_) {
        appendBoundedPoint(p);
        throttledPresent();
    }
}

// With the last present at 1000 ms, a point at 1061 is shown at once. One at 1020 starts the timer
// for 60 + 1 - 20 = 41 ms, so it is shown at 1061 together with the points that came in between;
// these find the timer running and do not restart it.
void BrushWnd::throttledPresent()
{
    const int64_t now = screen_.nowMs();
    const int64_t since = now - lastPresentMs_;
    if (since > kThrottleMs) {
        trailingPresent_.stop();
        present();
        lastPresentMs_ = now;
    } else if (!trailingPresent_.isActive()) {
        trailingPresent_.start(static_cast<int>(kThrottleMs + 1 - since));
    }
}

void BrushWnd::appendPoint(int x, int y)
{
    if (isVisible() && strokeActive_)
        appendBoundedPoint(QPoint(x, y));
}

void BrushWnd::appendBoundedPoint(const QPoint& p)
{
    if (current_.points.size() >= kMaxStrokePoints) {
        // Copied now, because keeping the stroke empties its points.
        const QPoint last = current_.points.back();
        const int32_t id = current_.id;
        keepCurrentStroke();
        current_.id = id;  // the same line, going on
        current_.points.assign(1, last);
    }
    current_.points.push_back(p);
}

void BrushWnd::commitStroke(int x, int y) { addPointerPoint(x, y, true, false); }

void BrushWnd::fadeTick()
{
    // The whole stroke changes, not just its new points. Marked before the last step clears the
    // points, or the stroke would stay on the screen.
    pendingDirty_ |= BrushCanvas::strokeRect(current_);
    if (fadeAngle_ < 90) {
        // The alpha follows a quarter cosine, slow at first: 255 at 0 degrees, 127 at 60 and 8 at
        // 88. That makes 45 steps of 2 degrees, about 0.7 seconds at 16 ms each.
        const double alpha = std::cos(fadeAngle_ * M_PI / 180.0) * 255.0;
        current_.color = (current_.color & 0x00FFFFFFu) | (static_cast<QRgb>(std::trunc(alpha)) << 24);
        fadeAngle_ += 2;
    } else {
        fadeTimer_.stop();
        current_.points.clear();
        presentedPoints_ = 0;
        fadeAngle_ = 0;
        // The next stroke of any source starts opaque again.
        current_.color |= 0xFF000000u;
    }
    present();
}

void BrushWnd::renderStrokes(bool rebuild)
{
    if (rebuild) {
        canvas_.rebuild(kept_, !miracast());
        // Assigned rather than united, as the whole layer covers whatever was pending.
        pendingDirty_ = QRect(QPoint(0, 0), canvas_.size());
    } else {
        canvas_.commit(current_);
        pendingDirty_ |= BrushCanvas::strokeRect(current_);
    }
}

void BrushWnd::keepCurrentStroke()
{
    kept_.push_back(current_);
    // The extra one makes strokes without points count too, so the list cannot grow without bound
    // on them.
    keptPoints_ += current_.points.size() + 1;
    if (keptPoints_ > kMaxKeptPoints) {
        size_t drop = 0;
        // Going down to half the limit leaves room for many strokes before the front of the vector
        // has to be erased again.
        while (drop < kept_.size() && keptPoints_ > kMaxKeptPoints / 2)
            keptPoints_ -= kept_[drop++].points.size() + 1;
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    // Draws the current stroke, so it has to come before the points are cleared.
    renderStrokes(false);
    current_.points.clear();
    presentedPoints_ = 0;
}

// A fading stroke was never drawn into the layer, so repainting its area is enough to remove it.
void BrushWnd::newStroke(const QPoint& p)
{
    pendingDirty_ |= BrushCanvas::strokeRect(current_);  // a stroke still fading goes
    current_.id = strokeCounter_++;
    current_.points.assign(1, p);
    presentedPoints_ = 0;
}

bool BrushWnd::miracast() const { return controller_.controllingTag() == kMiracastTag; }

// Undoes any move or resize of the window and puts it back above windows raised since the last
// tick.
void BrushWnd::onRaiseTimer()
{
    if (!isVisible())
        return;
    setGeometry(monitor_);
    raise();
}

void BrushWnd::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    // Until the first reset there is no layer to copy, and the plain veil is shown.
    if (canvas_.layer().isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(e->rect(), QColor::fromRgba(BrushCanvas::kVeil));
        return;
    }
    canvas_.paint(painter, e->rect(), current_);
}
