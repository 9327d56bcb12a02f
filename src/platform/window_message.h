#pragma once
// Window messages between our own windows and modules: a posted QEvent of type
// QEvent::User + the message number. The event owns its payload, so nothing
// travels as a raw heap block and nothing is freed by hand.
#include "platform/thread_handoff.h"

#include <QCoreApplication>
#include <QEvent>

#include <any>
#include <cstdint>

constexpr int WM_USER = 1024;

enum UserMessage : int {
    UM_FRAME_READY = WM_USER + 123,
    UM_RUN_ON_UI = 1144,
    UM_QUIT = 1145,
    UM_TRAY_NOTIFY = 1146,
    UM_OPEN_MEDIA = 1148,
    UM_CLOSE_PLAYER = 1149,
    UM_SEEK_PLAYER = 1150,
    UM_PAUSE_PLAYER = 1151,
    UM_BOARD_IMAGE = 1152,
    UM_OPEN_LIVE_VIDEO = 1153,
    UM_BRUSH_COMMAND = 1154,
    UM_SPOT_COMMAND = 1155,
    UM_OPEN_REMOTE_FILE = 1156,
    UM_SHOW_WELCOME = 1157,
    UM_CLIENT_EVENT = 1159,
    UM_CAMERA_NEXT = 1160,
    UM_MAGNIFIER = 1161,
    UM_CLOSE_SCREEN_ENCODERS = 1162,
    UM_RESET_EDIT_TEXT = 1357,
    UM_DRAWING_BOARD = WM_USER + 340,
    UM_BOARD_FOCUS = WM_USER + 341,
    UM_SCREEN_ACTIVITY = 1365,  // to the Interop/TRKHWND window (same number as UM_BOARD_FOCUS)
    UM_RECORDING_STATE = 1366,
    UM_AUTO_LOGIN = 1367,       // to the Interop/TRKHWND window
    UM_TOLVANA_NOTIFY = 1125,   // to the Miracast companion's channel
};

// The local channel of the Miracast companion (its window title there).
constexpr char kMiracastChannel[] = "{8381FF7D-74D0-41BB-B880-DC2DB510A394}";

class WindowMessage : public QEvent {
public:
    static QEvent::Type typeOf(int message) { return static_cast<QEvent::Type>(QEvent::User + message); }
    static bool isWindowMessage(const QEvent* e)
    {
        return e->type() >= QEvent::User && e->type() <= QEvent::MaxUser;
    }

    // Made on the posting thread, read and destroyed on the receiver's (see
    // platform/thread_handoff.h).
    WindowMessage(int message, intptr_t wParam, intptr_t lParam, std::any payload = {})
        : QEvent(typeOf(message)), message_(message), wParam_(wParam), lParam_(lParam),
          payload_(std::move(payload))
    {
        markHandedOver(this);
    }
    ~WindowMessage() override { markTaken(this); }

    int message() const
    {
        markTaken(this);
        return message_;
    }
    intptr_t wParam() const
    {
        markTaken(this);
        return wParam_;
    }
    intptr_t lParam() const
    {
        markTaken(this);
        return lParam_;
    }
    // What a message carries besides its two numbers (a path, a record...).
    const std::any& payload() const
    {
        markTaken(this);
        return payload_;
    }

private:
    int message_;
    intptr_t wParam_;
    intptr_t lParam_;
    std::any payload_;
};

// Posts a message to `receiver` (thread-safe); the event loop of the
// receiver's thread delivers it. A null receiver drops the message.
inline void postWindowMessage(QObject* receiver, int message, intptr_t wParam = 0,
                              intptr_t lParam = 0, std::any payload = {})
{
    if (receiver)
        QCoreApplication::postEvent(receiver, new WindowMessage(message, wParam, lParam, std::move(payload)));
}
