#pragma once
// What the classroom tool windows reach outside src/ui, each behind a narrow
// interface the host implements (the message server in the program, fakes in
// tests), and the screen facilities they use, replaceable for tests.
#include <json/value.h>

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <string>

// Messages to every connected client. Any thread.
class Broadcaster {
public:
    virtual ~Broadcaster() = default;
    // `className` as sent: full "com.vantrel.tq.msg." names or the companion's
    // bare ones ("add-point").
    virtual void broadcast(const std::string& className, const Json::Value& message) = 0;
};

// The controlling client as the tools see it. Any thread.
class ControllerView {
public:
    virtual ~ControllerView() = default;
    // Its tag ("win_mira" for the Miracast companion); empty when none.
    virtual std::string controllingTag() = 0;
    // The screen height it announced, pixels; 0 when none.
    virtual int controllingHeight() = 0;
};

// The screen as the tool windows use it. Each member may be left empty to
// take the system's: the XRandR primary monitor (else Qt's primary screen),
// its XShm picture, the X server's compositing manager, the monotonic clock.
struct ToolScreen {
    std::function<QRect()> monitorRect;
    std::function<QImage()> grab;             // the monitor's pixels; null image on failure
    std::function<bool()> compositing;        // a compositing manager runs
    std::function<int64_t()> nowMs;           // milliseconds, monotonic

    // The same with every empty member filled with the system's.
    ToolScreen withDefaults() const;
};

constexpr const char* kMiracastTag = "win_mira";

struct ToolModeFlags;

// What the spotlight and the magnifier are made with.
struct ToolWindowLinks {
    Broadcaster* broadcaster = nullptr;  // outlives the window
    ToolModeFlags* flags = nullptr;      // outlives the window
    ToolScreen screen;
};
