#pragma once
// X server pieces of the tool window tests and benchmarks: a private Xvfb
// (private_x_server.h), an override-redirect window of one colour to stand
// behind the program's windows, the root window's pixels, the full-screen
// windows on it, and the pointer driven by XTest.
#include "../../private_x_server.h"
#include "platform/spawn.h"
#include "x_gone_windows.h"
#include "../../wait_until.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// 0xRRGGBB of a root pixel; -1 when it cannot be read.
inline long rootRgb(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    const long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return pixel;
}

inline bool closeTo(long rgb, long expected, int tolerance)
{
    if (rgb < 0)
        return false;
    for (int shift : {0, 8, 16})
        if (std::abs(int((rgb >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// Waits up to `timeoutMs` for the root pixel to come within `tolerance` of `expected`.
inline bool waitRootRgb(Display* display, int x, int y, long expected, int tolerance = 3, int timeoutMs = 20000)
{
    return waitUntil([&] { return closeTo(rootRgb(display, x, y), expected, tolerance); },
                     std::chrono::milliseconds(timeoutMs));
}

// Viewable children of the root covering `width` x `height` at (0, 0), other than `except`.
inline int fullScreenWindows(Display* display, int width, int height, Window except)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    GoneWindowsIgnored ignored(display);
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return -1;
    int n = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (children[i] != except && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
            a.x == 0 && a.y == 0 && a.width == width && a.height == height)
            ++n;
    }
    if (children)
        XFree(children);
    return n;
}

// An override-redirect window of one colour, over the whole root unless a
// width is given.
class ColourWindow {
public:
    ColourWindow(Display* display, unsigned long rgb, int x = 0, int y = 0, int width = 0, int height = 0)
        : display_(display)
    {
        const int screen = DefaultScreen(display);
        if (width <= 0) {
            width = DisplayWidth(display, screen);
            height = DisplayHeight(display, screen);
        }
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = rgb;
        attributes.event_mask = StructureNotifyMask;
        window_ = XCreateWindow(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), 0,
                                CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        XMapRaised(display, window_);
        XEvent e;
        do
            XWindowEvent(display, window_, StructureNotifyMask, &e);
        while (e.type != MapNotify);
        XSync(display, False);
    }
    ~ColourWindow()
    {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    Window window() const { return window_; }

private:
    Display* display_;
    Window window_ = 0;
};

// The left button pressed at the first point, moved through the others,
// released at the last, `stepMs` apart.
inline void xtestDrag(Display* display, const std::vector<std::pair<int, int>>& points, int stepMs = 15)
{
    if (points.empty())
        return;
    XTestFakeMotionEvent(display, -1, points.front().first, points.front().second, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XSync(display, False);
    for (size_t i = 1; i < points.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        XTestFakeMotionEvent(display, -1, points[i].first, points[i].second, 0);
        XSync(display, False);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
}

