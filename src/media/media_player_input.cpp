// The player window's input: local keys and mouse forwarded to the
// controlling client as "mouse-event", the close corner, and strokes drawn
// on the annotation overlay. UI thread.
#include "media/media_player.h"

#include "capture/common/clock.h"
#include "media/media_player_geometry.h"
#include "media/media_player_keys.h"
#include "media/video_static.h"
#include "platform/window_message.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

constexpr const char* kMouseEventClass = "mouse-event"; // no package prefix
constexpr const char* kForceStopClass = "com.vantrel.tq.msg.MsgForceStopAllMedia";

// The absolute-position mouse-input flags that the peer replays.
constexpr int kMove = 0x8001;
constexpr int kLeftDown = 0x8002;
constexpr int kLeftUp = 0x8004;
constexpr int kRightDown = 0x8008;
constexpr int kRightUp = 0x8010;
constexpr int kWheel = 0x8800;

constexpr int64_t kOverlayPresentIntervalMs = 60;

QPoint clientPoint(const QMouseEvent* e) { return e->position().toPoint(); }

} // namespace

void MediaPlayer::handleInput(QEvent* e)
{
    const bool forwarding = open_.load() && engine_->hasVideoDecoder();
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (forwarding)
            forwardKey(static_cast<QKeyEvent*>(e));
        return;
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint screenPoint = m->globalPosition().toPoint();
        if (forwarding && screenPoint != lastMouse_) {
            lastMouse_ = screenPoint;
            sendMouseEvent(clientPoint(m), kMove, 0);
        }
        drawOnOverlay(e);
        return;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton) {
            if (e->type() == QEvent::MouseButtonDblClick && forwarding && links_.screenActivity)
                links_.screenActivity();
            if (forwarding)
                sendMouseEvent(clientPoint(m), kLeftDown, 0);
            if (isVisible())
                grabMouse();
            drawOnOverlay(e);
        } else if (m->button() == Qt::RightButton && forwarding && e->type() == QEvent::MouseButtonPress) {
            sendMouseEvent(clientPoint(m), kRightDown, 0);
        }
        return;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton) {
            // The close corner acts before the release is forwarded.
            closeCornerTest(clientPoint(m));
            if (forwarding)
                sendMouseEvent(clientPoint(m), kLeftUp, 0);
            drawOnOverlay(e);
            drawing_ = false;
            releaseMouse();
        } else if (m->button() == Qt::RightButton && forwarding) {
            sendMouseEvent(clientPoint(m), kRightUp, 0);
        }
        return;
    }
    case QEvent::Wheel:
        if (forwarding)
            forwardWheel(static_cast<QWheelEvent*>(e));
        return;
    default:
        return;
    }
}

void MediaPlayer::forwardKey(const QKeyEvent* e)
{
    // X repeats a held key as release and press pairs; the peer expects
    // repeated downs only, as from a Windows keyboard.
    if (e->type() == QEvent::KeyRelease && e->isAutoRepeat())
        return;
    if (!links_.clients)
        return;
    Json::Value message(Json::objectValue);
    message["type"] = 1;
    message["event"] = e->type() == QEvent::KeyPress ? 0 : 2;
    message["vk"] = Json::UInt(virtualKeyOf(*e));
    links_.clients->sendToControllingClient(kMouseEventClass, message);
}

void MediaPlayer::forwardWheel(const QWheelEvent* e)
{
    const int delta = e->angleDelta().y();
    if (delta == 0)
        return;
    // As a Windows wheel message's wParam: the signed delta in the high word.
    const uint32_t mouseDelta = uint32_t(uint16_t(int16_t(delta))) << 16;
    sendMouseEvent(e->position().toPoint(), kWheel, mouseDelta);
}

void MediaPlayer::sendMouseEvent(const QPoint& client, int eventNumber, uint32_t mouseDelta)
{
    if (!links_.clients)
        return;
    // The picture where the last paint put it, as the screen shows it: a
    // rotation or a new size takes effect for the input with the paint that
    // shows it. Before the open's first picture is painted, where it will
    // be: the open's size, turned as the surface will turn it.
    CVideoStatic::Placement placed = surface_->paintedPlacement();
    if (!placed.shown) {
        placed.windowWidth = width();
        placed.windowHeight = height();
        placed.pictureWidth = engine_->openedWidth();
        placed.pictureHeight = engine_->openedHeight();
        placed.rotation = surface_->rotation();
        placed.stretched = links_.clients->controllingTag() == "win_mira";
    }
    const auto point = pointOnPicture(client.x(), client.y(), placed.windowWidth, placed.windowHeight,
                                      placed.pictureWidth, placed.pictureHeight, placed.rotation, placed.stretched);
    if (!point)
        return; // outside the picture the surface drew
    Json::Value message(Json::objectValue);
    message["type"] = 0;
    message["event"] = eventNumber;
    message["x"] = point->x;
    message["y"] = point->y;
    if (eventNumber == kWheel)
        message["mouseDelta"] = Json::UInt(mouseDelta);
    else
        message["mouseDelta"] = 0;
    links_.clients->sendToControllingClient(kMouseEventClass, message);
}

void MediaPlayer::closeCornerTest(const QPoint& client)
{
    if (!inCloseCorner(client.x(), client.y(), width()))
        return;
    if (links_.screenActivity)
        links_.screenActivity();
    if (links_.clients)
        links_.clients->sendToAll(kForceStopClass, Json::Value(Json::objectValue));
    postWindowMessage(links_.mainWindow ? links_.mainWindow() : nullptr, UM_CLOSE_PLAYER);
}

void MediaPlayer::drawOnOverlay(QEvent* e)
{
    PlayerOverlay* overlay = links_.overlay;
    if (!overlay || !overlay->brushShown())
        return;
    // The player fills the screen, so its client points are screen points.
    const QPoint p = clientPoint(static_cast<QMouseEvent*>(e));
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        drawing_ = true;
        overlay->addPointerPoint(p.x(), p.y(), false, true);
        break;
    case QEvent::MouseMove:
        if (drawing_ && overlay->isVisible() && overlay->strokeActive()) {
            overlay->appendPoint(p.x(), p.y());
            const int64_t now = gettime();
            if (now - lastOverlayPresentMs_ > kOverlayPresentIntervalMs) {
                overlay->present();
                lastOverlayPresentMs_ = now;
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        if (overlay->isVisible())
            overlay->finishStroke(p.x(), p.y());
        break;
    default:
        break;
    }
}
