// The canvas view's Qt side: mouse, stylus, touch and key events turned into
// the view's track, touch-batch and key handling. UI thread.
//
// Accepting touch events stops Qt's mouse synthesis, so the primary contact
// is promoted into track 0 here, its double tap being the double click.
// Contact sizes come from QEventPoint::ellipseDiameters on devices with the
// Area capability (XInput2 fills them from the driver's touch major and
// minor); other devices never trigger palm erasing.
#include "whiteboard/graphics_view.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTabletEvent>
#include <QTouchEvent>

namespace {

// The hand cursor's fingertip.
constexpr int kHandHotspotX = 12, kHandHotspotY = 1;
// After a stylus leaves, touch stays ignored this long (the writing hand).
constexpr int64_t kStylusQuietMs = 1000;

// Mouse events that a touch screen or a stylus caused are handled through
// their own events.
bool fromPointer(const QMouseEvent* e)
{
    if (e->source() != Qt::MouseEventNotSynthesized)
        return false;
    const QPointingDevice* d = e->pointingDevice();
    return !d || d->type() != QInputDevice::DeviceType::TouchScreen;
}

}  // namespace

void GraphicsView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && fromPointer(e))
        mouseDown(e->position().toPoint());
}

void GraphicsView::mouseMoveEvent(QMouseEvent* e)
{
    if ((e->buttons() & Qt::LeftButton) && fromPointer(e))
        mouseMove(e->position().toPoint());
}

void GraphicsView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && fromPointer(e))
        mouseUp(e->position().toPoint());
}

// Qt delivers a double click's second press only as this event; the base
// class would pass it on as a press and draw a second dot.
void GraphicsView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && fromPointer(e))
        doubleClick();
}

void GraphicsView::tabletEvent(QTabletEvent* e)
{
    const QPoint at = e->position().toPoint();
    stylusInProximity_ = true;
    switch (e->type()) {
    case QEvent::TabletPress:
        if (e->button() == Qt::LeftButton)
            mouseDown(at);
        break;
    case QEvent::TabletMove:
        if (e->buttons() & Qt::LeftButton)
            mouseMove(at);
        break;
    case QEvent::TabletRelease:
        if (e->button() == Qt::LeftButton)
            mouseUp(at);
        break;
    default:
        break;
    }
    e->accept();
}

// Proximity events reach the application object, not the widget.
bool GraphicsView::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::TabletEnterProximity) {
        stylusInProximity_ = true;
    } else if (e->type() == QEvent::TabletLeaveProximity) {
        stylusInProximity_ = false;
        stylusLeftAt_ = now();
    }
    return QWidget::eventFilter(watched, e);
}

bool GraphicsView::stylusNear() const { return stylusInProximity_ || now() - stylusLeftAt_ < kStylusQuietMs; }

void GraphicsView::keyReleaseEvent(QKeyEvent* e)
{
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Left: rotateSelected(-90); break;
    case Qt::Key_Right: rotateSelected(90); break;
    case Qt::Key_Up: zoomSelectedImage(true); break;
    case Qt::Key_Down: zoomSelectedImage(false); break;
    default: QWidget::keyReleaseEvent(e); return;
    }
    e->accept();
}

void GraphicsView::loadHandCursor()
{
    if (handCursorLoaded_ || context_.handCursor.isNull())
        return;
    setCursor(QCursor(QPixmap::fromImage(context_.handCursor), kHandHotspotX, kHandHotspotY));
    handCursorLoaded_ = true;
}

void GraphicsView::touchEvent(QTouchEvent* e)
{
    e->accept();
    // With a stylus near, touch is the writing hand: it neither draws,
    // erases nor gestures.
    if (stylusNear())
        return;
    const QPointingDevice* device = e->pointingDevice();
    const bool area = device && device->hasCapability(QInputDevice::Capability::Area);
    std::vector<TouchInput> batch;
    if (e->type() == QEvent::TouchCancel) {
        for (const auto& [id, down] : contactsDown_)
            batch.push_back(TouchInput{id, 0, 0, TOUCH_UP, uint32_t(e->timestamp()), false, 0, 0});
    }
    for (const QEventPoint& p : e->points()) {
        TouchInput in;
        in.id = p.id() + 1;  // 0 is the mouse track
        in.x = int(p.position().x() * 100);
        in.y = int(p.position().y() * 100);
        in.time = uint32_t(p.timestamp());
        if (p.state() == QEventPoint::Pressed) {
            in.flags = TOUCH_DOWN;
            if (contactsDown_.empty())
                primaryContact_ = in.id;
            contactsDown_[in.id] = true;
        } else if (p.state() == QEventPoint::Released) {
            in.flags = TOUCH_UP;
        } else {
            in.flags = TOUCH_MOVE;
        }
        if (in.id == primaryContact_)
            in.flags |= TOUCH_PRIMARY;
        const QSizeF d = p.ellipseDiameters();
        if (area && d.width() > 0 && d.height() > 0) {
            in.hasContactArea = true;
            in.cx = int(d.width() * 100);
            in.cy = int(d.height() * 100);
        }
        batch.push_back(in);
    }
    onTouchInputs(batch);
    for (const TouchInput& in : batch) {
        if (in.flags & TOUCH_PRIMARY)
            promotePrimary(in);
        if (in.flags & TOUCH_UP) {
            contactsDown_.erase(in.id);
            if (in.id == primaryContact_)
                primaryContact_ = -1;
        }
    }
}

// The primary contact as track 0; a second tap within the double-click time
// and distance of the first is the double click.
void GraphicsView::promotePrimary(const TouchInput& in)
{
    const QPoint at(in.x / 100, in.y / 100);
    if (in.flags & TOUCH_DOWN) {
        const QStyleHints* hints = QGuiApplication::styleHints();
        const bool close = (at - lastTapAt_).manhattanLength() <= hints->mouseDoubleClickDistance();
        if (close && int64_t(in.time) - lastTapTime_ < hints->mouseDoubleClickInterval()) {
            lastTapTime_ = -1000000;
            doubleClick();
        } else {
            lastTapTime_ = in.time;
            lastTapAt_ = at;
            mouseDown(at);
        }
    } else if (in.flags & TOUCH_UP) {
        mouseUp(at);
    } else {
        mouseMove(at);
    }
}
