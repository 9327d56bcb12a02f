// The overlay's own input: the local mouse, touch, and what they send to the
// clients. UI thread.
#include "ui/tools/brush_wnd.h"

#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>

#include <cmath>

namespace {

constexpr const char* kAddPointClass = "add-point";
constexpr const char* kMouseEventClass = "mouse-event";
constexpr const char* kCloseBrushClass = "close-brush";
// The companion's click: press, release, click.
constexpr int kTapEvents[] = {32769, 32770, 32772};

}  // namespace

void BrushWnd::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        localPress(e->position().toPoint());
}

void BrushWnd::mouseMoveEvent(QMouseEvent* e)
{
    // In a move event button() is NoButton, so the held buttons are tested instead.
    if (e->buttons() & Qt::LeftButton)
        localMove(e->position().toPoint());
}

void BrushWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        localRelease(e->position().toPoint());
}

bool BrushWnd::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Accepted: Qt then makes no mouse events of the touch.
        handleTouch(static_cast<QTouchEvent*>(e));
        e->accept();
        return true;
    default:
        return LayeredToolWindow::event(e);
    }
}

void BrushWnd::localPress(const QPoint& p)
{
    // Stored even while the remote pen is down, because the release tests this point against the
    // close icon in that case too.
    lastPress_ = p;
    if (flags_.remotePenDown.get())
        return;
    strokeActive_ = true;
    // Touch mode lasts until 200 ms after the finger lifts. A mouse press in that time must not
    // start a second stroke over the one the touch made.
    if (touchMode_)
        return;
    newStroke(p);
    if (miracast()) {
        // A timer left from the previous stroke would fade this one while it is being drawn.
        fadeTimer_.stop();
        fadeAngle_ = 0;
        sendAddPoint(p, "start");
        // A fade cut short leaves the colour partly transparent.
        current_.color |= 0xFF000000u;
    }
    present();
}

void BrushWnd::localMove(const QPoint& p)
{
    if (flags_.remotePenDown.get() || !strokeActive_ || touchMode_)
        return;
    current_.points.push_back(p);
    present();
    if (miracast())
        sendAddPoint(p, nullptr);
}

// Under Miracast the stroke stays the current one and the fade timer takes it away; otherwise it
// is kept and drawn into the layer. The release point is added first, so the line reaches it
// either way. In touch mode the touch handlers have already added their own points.
void BrushWnd::localRelease(const QPoint& p)
{
    if (!flags_.remotePenDown.get()) {
        strokeActive_ = false;
        if (!touchMode_)
            current_.points.push_back(p);
        if (miracast()) {
            fadeTimer_.start();
            if (!touchMode_)
                sendAddPoint(p, "fin");
            // From a press at (100, 100), a release at (105, 105) is about 7.1 pixels away and
            // counts as a tap; one at (106, 106) is about 8.5 away and does not.
            if (std::hypot(p.x() - lastPress_.x(), p.y() - lastPress_.y()) < kTapDistance)
                sendTap(p);
        } else if (!touchMode_) {
            keepCurrentStroke();
        }
        present();
    }
    // The close icon answers a press on it, wherever the release is.
    if (canvas_.iconRect().contains(lastPress_)) {
        const bool companion = miracast();
        show(false);
        // Follows the state 0 message that show has just sent.
        if (companion)
            broadcaster_.broadcast(kCloseBrushClass, Json::Value(Json::objectValue));
    }
}

// Follows a single finger, the first one of the touch. Its id is held until it lifts, other
// fingers are ignored, and -1 means that none is followed.
void BrushWnd::handleTouch(QTouchEvent* e)
{
    const auto& points = e->points();
    if (e->type() == QEvent::TouchBegin) {
        if (points.isEmpty())
            return;
        touchPrimaryId_ = points.first().id();
        touchDown(points.first().position().toPoint());
        return;
    }
    if (touchPrimaryId_ < 0)
        return;
    for (const QEventPoint& point : points) {
        if (point.id() != touchPrimaryId_)
            continue;
        const QPoint p = point.position().toPoint();
        // The end or cancellation of the whole touch counts as lifting the finger, whatever state
        // the point itself reports.
        if (point.state() == QEventPoint::Released || e->type() != QEvent::TouchUpdate) {
            touchPrimaryId_ = -1;
            touchUp(p);
        } else if (point.state() == QEventPoint::Updated) {
            touchMove(p);
        }
        return;
    }
}

// Unlike the mouse handlers, the touch handlers send their points whoever is in control.
void BrushWnd::touchDown(const QPoint& p)
{
    sendAddPoint(p, "start");
    // Still running if the last touch ended less than 200 ms ago; it would then end touch mode in
    // the middle of this one.
    touchModeTimer_.stop();
    fadeTimer_.stop();
    touchMode_ = true;
    newStroke(p);
    current_.color |= 0xFF000000u;
    present();
    strokeActive_ = true;
}

void BrushWnd::touchMove(const QPoint& p)
{
    sendAddPoint(p, nullptr);
    current_.points.push_back(p);
    present();
}

void BrushWnd::touchUp(const QPoint& p)
{
    sendAddPoint(p, "fin");
    current_.points.push_back(p);
    if (!miracast())
        keepCurrentStroke();
    present();
    // Touch mode outlasts the finger, so mouse events that trail the touch draw nothing.
    touchModeTimer_.start();
}

// Positions go out as fractions of the window, which makes them independent of the receiver's
// resolution: (480, 270) in 1920 x 1080 is (0.25, 0.25). The monitor's size stands in for a window
// without one, and with neither the result is (0, 0) instead of a division by zero. Points outside
// the window are not limited to 0..1.
QPointF BrushWnd::fractionOf(const QPoint& p) const
{
    const QSize size = width() > 0 && height() > 0 ? this->size() : monitor_.size();
    if (size.isEmpty())
        return {};
    return {double(p.x()) / size.width(), double(p.y()) / size.height()};
}

// The flag names an extra field set to true, "start" or "fin" for the ends of a line; null marks a
// point in between.
void BrushWnd::sendAddPoint(const QPoint& p, const char* flag)
{
    const QPointF f = fractionOf(p);
    Json::Value message(Json::objectValue);
    message["x"] = f.x();
    message["y"] = f.y();
    if (flag)
        message[flag] = true;
    broadcaster_.broadcast(kAddPointClass, message);
}

void BrushWnd::sendMouseEvent(const QPointF& fraction, int eventNumber)
{
    Json::Value message(Json::objectValue);
    message["type"] = 0;
    message["x"] = fraction.x();
    message["y"] = fraction.y();
    message["mouseDelta"] = 0;
    message["event"] = eventNumber;
    broadcaster_.broadcast(kMouseEventClass, message);
}

// The three messages 20 ms apart, by timers: the UI thread does not wait.
void BrushWnd::sendTap(const QPoint& p)
{
    // Taken once, so all three messages carry the same position even if the window is resized
    // meanwhile.
    const QPointF f = fractionOf(p);
    sendMouseEvent(f, kTapEvents[0]);
    QPointer<BrushWnd> self(this);
    // With the window as the context object, Qt drops the call if the window is destroyed first.
    QTimer::singleShot(kTapMessageGapMs, this, [self, f] {
        self->sendMouseEvent(f, kTapEvents[1]);
        QTimer::singleShot(kTapMessageGapMs, self, [self, f] {
            if (self)
                self->sendMouseEvent(f, kTapEvents[2]);
        });
    });
}
