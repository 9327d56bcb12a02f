#pragma once
// What each classroom tool window was last told: the tool windows write their
// shown flags on the UI thread; the client-message side (receive threads)
// reads them to route pointer moves, pen points and zoom keys, and writes
// remotePenDown, which the overlay's own mouse handlers read. The flags are
// not derived from window visibility. Plain values without a lock: relaxed
// atomics, a reader may see a value that changes right after. One set per
// program, owned by the application, all false when made.
#include <atomic>

class ToolFlag {
public:
    bool get() const { return value_.load(std::memory_order_relaxed); }
    void set(bool on) { value_.store(on, std::memory_order_relaxed); }

private:
    std::atomic<bool> value_{false};
};

struct ToolModeFlags {
    ToolFlag spotlightShown;
    ToolFlag brushShown;
    ToolFlag magnifierShown;
    ToolFlag photoWallShown;
    // A client's pen is down ("MsgMotionEvent" press until release): the
    // overlay's local mouse does not draw meanwhile.
    ToolFlag remotePenDown;
};
