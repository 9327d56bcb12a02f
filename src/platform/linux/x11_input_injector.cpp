// Input injection through the XTest extension. One X connection per injector,
// used only under the injector's lock, so receive threads can inject at once.
#include "platform/input_injector.h"
#include "platform/linux/virtual_key_table.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct MonitorRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

constexpr int kWheelStep = 120;  // one notch
constexpr size_t kSpareKeycodes = 8;
constexpr int kConnectAttempts = 3;
// The primary monitor is asked again when the last answer is older than
// this: each ask is a round trip to the X server, which would otherwise be
// the larger part of a pointer move's cost, and a monitor that comes, goes
// or changes raises no event we could wait for (a monitor set by a client
// raises none at all).
constexpr auto kMonitorRefresh = std::chrono::milliseconds(250);

class X11InputInjector final : public InputInjector {
public:
    ~X11InputInjector() override
    {
        if (display_)
            XCloseDisplay(display_);
    }

    bool sendInput(std::span<const InputEvent> events) override
    {
        std::lock_guard lock(mutex_);
        if (!connect())
            return false;
        // Keycodes first, so that a batch with an unknown key sends nothing.
        std::vector<KeyCode> codes(events.size(), 0);
        for (size_t i = 0; i < events.size(); ++i) {
            const auto kind = events[i].kind;
            if (kind == InputEvent::Kind::KeyDown || kind == InputEvent::Kind::KeyUp) {
                codes[i] = keycodeFor(events[i].virtualKey);
                if (!codes[i])
                    return false;
            }
        }
        for (size_t i = 0; i < events.size(); ++i)
            send(events[i], codes[i]);
        XFlush(display_);
        return true;
    }

    std::optional<ScreenPoint> cursorPosition() override
    {
        std::lock_guard lock(mutex_);
        if (!connect())
            return std::nullopt;
        ScreenPoint p = rootPointer();
        MonitorRect m = primaryMonitor();
        return ScreenPoint {p.x - m.x, p.y - m.y};
    }

private:
    bool connect()
    {
        if (display_)
            return true;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            return false;
        // A busy server can refuse a connection now and then: try a few times.
        for (int attempt = 0; attempt < kConnectAttempts && !display_; ++attempt) {
            if (attempt)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            display_ = XOpenDisplay(nullptr);
        }
        if (!display_)
            return false;
        int eventBase, errorBase, major, minor;
        if (!XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor)) {
            XCloseDisplay(display_);
            display_ = nullptr;
            return false;
        }
        // Our events pass even while another client holds a server grab.
        XTestGrabControl(display_, True);
        int rrMajor = 0, rrMinor = 0;
        hasMonitors_ = XRRQueryExtension(display_, &eventBase, &errorBase) &&
                       XRRQueryVersion(display_, &rrMajor, &rrMinor) &&
                       (rrMajor > 1 || (rrMajor == 1 && rrMinor >= 5));
        screen_ = DefaultScreen(display_);
        root_ = RootWindow(display_, screen_);
        return true;
    }

    // The primary monitor, at most kMonitorRefresh old (monitors come and
    // go); the first monitor when none is primary, the whole screen without
    // RandR.
    MonitorRect primaryMonitor()
    {
        MonitorRect rect {0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
        if (!hasMonitors_)
            return rect;
        const auto now = std::chrono::steady_clock::now();
        if (monitorKnown_ && now - monitorReadAt_ < kMonitorRefresh)
            return monitor_;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
        for (int i = 0; monitors && i < count; ++i) {
            if (i == 0 || monitors[i].primary)
                rect = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
            if (monitors[i].primary)
                break;
        }
        if (monitors)
            XRRFreeMonitors(monitors);
        monitor_ = rect;
        monitorReadAt_ = now;
        monitorKnown_ = true;
        return rect;
    }

    ScreenPoint rootPointer()
    {
        Window rootReturn, child;
        int rootX = 0, rootY = 0, winX, winY;
        unsigned mask;
        XQueryPointer(display_, root_, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
        return {rootX, rootY};
    }

    void motion(int rootX, int rootY)
    {
        rootX = std::clamp(rootX, 0, DisplayWidth(display_, screen_) - 1);
        rootY = std::clamp(rootY, 0, DisplayHeight(display_, screen_) - 1);
        XTestFakeMotionEvent(display_, screen_, rootX, rootY, CurrentTime);
    }

    void send(const InputEvent& e, KeyCode code)
    {
        using Kind = InputEvent::Kind;
        switch (e.kind) {
        case Kind::MoveTo: {
            MonitorRect m = primaryMonitor();
            motion(m.x + std::clamp(e.x, 0, std::max(m.width - 1, 0)),
                   m.y + std::clamp(e.y, 0, std::max(m.height - 1, 0)));
            break;
        }
        case Kind::MoveBy: {
            // From the current position, so the motion is exact pixels
            // whatever acceleration the server applies to relative motion.
            ScreenPoint p = rootPointer();
            motion(static_cast<int>(std::clamp<long>(long(p.x) + e.x, 0, 1 << 20)),
                   static_cast<int>(std::clamp<long>(long(p.y) + e.y, 0, 1 << 20)));
            break;
        }
        case Kind::ButtonDown:
        case Kind::ButtonUp:
            XTestFakeButtonEvent(display_, e.button == PointerButton::Left ? 1 : 3, e.kind == Kind::ButtonDown,
                                 CurrentTime);
            break;
        case Kind::Wheel:
            wheel(e.x);
            break;
        case Kind::KeyDown:
        case Kind::KeyUp:
            XTestFakeKeyEvent(display_, code, e.kind == Kind::KeyDown, CurrentTime);
            break;
        }
    }

    // X wheels move in whole notches (buttons 4 up, 5 down). Parts of a notch
    // add up until they make one; a turn the other way drops the remainder.
    void wheel(int delta)
    {
        if ((delta > 0 && wheelRemainder_ < 0) || (delta < 0 && wheelRemainder_ > 0))
            wheelRemainder_ = 0;
        wheelRemainder_ += std::clamp(delta, -(1 << 20), 1 << 20);
        while (wheelRemainder_ >= kWheelStep || wheelRemainder_ <= -kWheelStep) {
            unsigned button = wheelRemainder_ > 0 ? 4 : 5;
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
            wheelRemainder_ += wheelRemainder_ > 0 ? -kWheelStep : kWheelStep;
        }
    }

    // The keycode that produces the key's keysym; a keysym missing from the
    // keymap gets one of a few unused keycodes. Those mappings are left in
    // place: undoing them right after the key could race clients that read
    // the keymap when they handle the event.
    KeyCode keycodeFor(uint16_t vk)
    {
        KeySym keysym = keysymForVirtualKey(vk);
        if (keysym == NoSymbol)
            return 0;
        if (auto it = remapped_.find(keysym); it != remapped_.end())
            return it->second;
        KeyCode code = XKeysymToKeycode(display_, keysym);
        if (code && std::find(spares_.begin(), spares_.end(), code) == spares_.end())
            return code;
        if (spares_.empty())
            findSpareKeycodes();
        if (spares_.empty())
            return 0;
        code = spares_[nextSpare_++ % spares_.size()];
        std::erase_if(remapped_, [code](const auto& entry) { return entry.second == code; });
        XChangeKeyboardMapping(display_, code, 1, &keysym, 1);
        XSync(display_, False);
        remapped_[keysym] = code;
        return code;
    }

    void findSpareKeycodes()
    {
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(display_, &minCode, &maxCode);
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        if (!map)
            return;
        for (int code = maxCode; code >= minCode && spares_.size() < kSpareKeycodes; --code) {
            const KeySym* syms = map + static_cast<size_t>(code - minCode) * perCode;
            if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; }))
                spares_.push_back(static_cast<KeyCode>(code));
        }
        XFree(map);
    }

    std::mutex mutex_;
    Display* display_ = nullptr;
    int screen_ = 0;
    Window root_ = 0;
    bool hasMonitors_ = false;
    // The last answer of primaryMonitor() and when it was read.
    MonitorRect monitor_;
    std::chrono::steady_clock::time_point monitorReadAt_;
    bool monitorKnown_ = false;
    int wheelRemainder_ = 0;
    std::vector<KeyCode> spares_;
    size_t nextSpare_ = 0;
    std::map<KeySym, KeyCode> remapped_;
};

}  // namespace

InputInjector& systemInputInjector()
{
    // Never destroyed: receive threads may still inject while the process exits.
    static InputInjector* injector = new X11InputInjector;
    return *injector;
}

std::unique_ptr<InputInjector> createX11InputInjector()
{
    return std::make_unique<X11InputInjector>();
}
