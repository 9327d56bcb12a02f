#pragma once
// What the media player reaches outside itself, each behind a narrow
// interface that the host implements (the message server, the annotation
// overlay, the main dialog, the profile). Every member may be left empty:
// the player then sends, posts or draws nothing there.
#include <json/value.h>

#include <QRect>

#include <cstdint>
#include <functional>
#include <string>

class QObject;

// The connected clients, as the player talks to them. Any thread.
class PlayerClients {
public:
    virtual ~PlayerClients() = default;
    // One message to every client ("MsgMediaPlayState", "MsgForceStopAllMedia").
    virtual void sendToAll(const std::string& className, const Json::Value& message) = 0;
    // One message to the controlling client only ("mouse-event"); nothing
    // when there is none.
    virtual void sendToControllingClient(const std::string& className, const Json::Value& message) = 0;
    // One message to one connection ("MsgMediaPlayer" requests of a
    // phone-held file go to the connection that opened it).
    virtual void sendToClient(int64_t connection, const std::string& className, const Json::Value& message) = 0;
    // The controlling client's tag ("win_mira" for the Miracast companion).
    virtual std::string controllingTag() = 0;
};

// The annotation overlay, for strokes drawn with the mouse on the player.
// UI thread only (the overlay is a window of the same thread).
class PlayerOverlay {
public:
    virtual ~PlayerOverlay() = default;
    // The tool flag "overlay shown".
    virtual bool brushShown() = 0;
    virtual bool isVisible() = 0;
    // Starts a stroke at a screen point (released false, pressed true).
    virtual void addPointerPoint(int x, int y, bool released, bool pressed) = 0;
    virtual bool strokeActive() = 0;
    // Appends a point to the current stroke.
    virtual void appendPoint(int x, int y) = 0;
    virtual void present() = 0;
    // Appends the last point, keeps the stroke, draws it onto the stroke
    // layer, empties the current stroke, presents and marks it inactive.
    virtual void finishStroke(int x, int y) = 0;
};

struct MediaPlayerLinks {
    PlayerClients* clients = nullptr;
    PlayerOverlay* overlay = nullptr;
    // The main dialog, receiver of UM_CLOSE_PLAYER from the close corner.
    std::function<QObject*()> mainWindow;
    // Sends UM_SCREEN_ACTIVITY to the window named by Interop/TRKHWND (the
    // host does nothing while that value is 0).
    std::function<void()> screenActivity;
    // The primary monitor in physical pixels; by default the XRandR primary
    // monitor, else Qt's primary screen.
    std::function<QRect()> primaryScreen;
    // The pause between setting "closing" and joining the threads.
    int closeSleepMs = 200;
};
