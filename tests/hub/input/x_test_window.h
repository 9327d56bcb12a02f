#pragma once
// A window of our own on the test X server that records the button and key
// events it receives, and the pointer as the server sees it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Points DISPLAY at the test server; false when the test command gave none.
inline bool useTestDisplay()
{
    const char* display = std::getenv("QV_TEST_DISPLAY");
    if (!display || !*display)
        return false;
    setenv("DISPLAY", display, 1);
    return true;
}

class XTestWindow {
public:
    // x, y, width, height on the root window.
    XTestWindow(int x, int y, int width, int height)
    {
        // The test server refuses a connection now and then under load.
        for (int attempt = 0; attempt < 10 && !display_; ++attempt) {
            if (attempt)
                poll(nullptr, 0, 20);
            display_ = XOpenDisplay(nullptr);
        }
        if (!display_)
            return;
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask |
                                StructureNotifyMask;
        Window root = DefaultRootWindow(display_);
        window_ = XCreateWindow(display_, root, x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        XEvent e;
        do
            XWindowEvent(display_, window_, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~XTestWindow()
    {
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    XTestWindow(const XTestWindow&) = delete;
    XTestWindow& operator=(const XTestWindow&) = delete;

    Display* display() const { return display_; }
    Window window() const { return window_; }

    // The pointer on the root window.
    std::pair<int, int> pointer() const
    {
        Window rootReturn, child;
        int x = 0, y = 0, wx, wy;
        unsigned mask;
        XQueryPointer(display_, DefaultRootWindow(display_), &rootReturn, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }

    // Waits up to `timeout` for the pointer to reach (x, y); returns where it is.
    // The default is long: a loaded machine under a sanitizer moves it late,
    // and a pointer that gets there returns at once.
    std::pair<int, int> waitPointer(int x, int y, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        auto at = pointer();
        while (at != std::pair {x, y} && std::chrono::steady_clock::now() < end) {
            poll(nullptr, 0, 2);
            at = pointer();
        }
        return at;
    }

    // Collects events until `count` have come (then `settle` longer, to
    // catch extras) or `timeout` has passed: "press 1", "release 3 at 10 20",
    // "key+ Up", "key- v". The default timeout is long for the same reason as
    // waitPointer's; a check that nothing comes passes a short one.
    std::vector<std::string> events(size_t count, std::chrono::milliseconds settle = std::chrono::milliseconds(150),
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::vector<std::string> out;
        auto end = std::chrono::steady_clock::now() + timeout;
        std::optional<std::chrono::steady_clock::time_point> settleEnd;
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (!settleEnd && out.size() >= count)
                settleEnd = now + settle;
            auto until = settleEnd ? std::min(*settleEnd, end) : end;
            if (now >= until)
                break;
            if (!XPending(display_)) {
                pollfd fd {ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1);
                continue;
            }
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == ButtonPress || e.type == ButtonRelease) {
                out.push_back(std::string(e.type == ButtonPress ? "press " : "release ") +
                              std::to_string(e.xbutton.button));
                lastButtonAt = {e.xbutton.x, e.xbutton.y};
            } else if (e.type == KeyPress || e.type == KeyRelease) {
                const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
                out.push_back(std::string(e.type == KeyPress ? "key+ " : "key- ") + (name ? name : "?"));
            }
        }
        return out;
    }

    std::pair<int, int> lastButtonAt {-1, -1};  // window coordinates of the last button event

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};
