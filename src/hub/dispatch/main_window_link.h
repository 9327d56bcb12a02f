#pragma once
// How threads other than the UI thread reach the main window: the window to
// post to, its whiteboard table and its clipboard setter. The main dialog
// attaches them on the UI thread and detaches them before it goes; any
// thread reads them. Owned by the application, handed out by reference.
#include "platform/window_message.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>

class QObject;
class UiClipboard;
struct CrayvoApi;

// The payload of UM_RUN_ON_UI.
struct RunOnUiRequest {
    std::function<void(int, int)> function;
    int value = 0;
};

// Overlay points posted to the main window and not yet handled. A client
// that floods points cannot grow the UI thread's queue beyond the limit:
// points above it are dropped (newest first).
constexpr int kMaxQueuedPointerPoints = 256;

class MainWindowLink {
public:
    // UI thread.
    void attachWindow(QObject* window) { window_ = window; }
    void attachWhiteboard(CrayvoApi* whiteboard) { whiteboard_ = whiteboard; }
    void attachClipboard(UiClipboard* clipboard) { clipboard_ = clipboard; }
    void detachAll()
    {
        clipboard_ = nullptr;
        whiteboard_ = nullptr;
        window_ = nullptr;
    }

    // Any thread. Null while nothing is attached.
    QObject* window() const { return window_; }
    CrayvoApi* whiteboard() const { return whiteboard_; }
    UiClipboard* clipboard() const { return clipboard_; }

    // Posts a window message to the main window; dropped while none.
    void post(int message, intptr_t wParam = 0, intptr_t lParam = 0, std::any payload = {}) const
    {
        postWindowMessage(window_, message, wParam, lParam, std::move(payload));
    }
    // Calls `function(value, 0)` on the UI thread.
    void runOnUiThread(std::function<void(int, int)> function, int value) const
    {
        post(UM_RUN_ON_UI, 0, 0, RunOnUiRequest{std::move(function), value});
    }

    // Pointer points in flight: taken by the sender, given back by the UI
    // thread when it handles one. False when the limit is reached.
    bool takePointerPointSlot()
    {
        if (queuedPointerPoints_.fetch_add(1) >= kMaxQueuedPointerPoints) {
            queuedPointerPoints_.fetch_sub(1);
            return false;
        }
        return true;
    }
    void releasePointerPointSlot() { queuedPointerPoints_.fetch_sub(1); }

private:
    std::atomic<QObject*> window_{nullptr};
    std::atomic<CrayvoApi*> whiteboard_{nullptr};
    std::atomic<UiClipboard*> clipboard_{nullptr};
    std::atomic<int> queuedPointerPoints_{0};
};
