#pragma once
// A test X client that paints solid rectangles of known colours on the test
// X server (override-redirect windows with a background pixel), and moves
// the pointer.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <poll.h>

// Points DISPLAY at the test server; false when the test command gave none.
inline bool useTestDisplay()
{
    const char* display = std::getenv("QV_TEST_DISPLAY");
    if (!display || !*display)
        return false;
    setenv("DISPLAY", display, 1);
    return true;
}

class XPaintWindow {
public:
    // A window at (x, y) on the root window; `rgb` is 0xRRGGBB.
    XPaintWindow(int x, int y, int width, int height, unsigned long rgb)
    {
        for (int attempt = 0; attempt < 10 && !display_; ++attempt) {
            if (attempt)
                poll(nullptr, 0, 20);
            display_ = XOpenDisplay(nullptr);
        }
        if (!display_)
            return;
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = rgb;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width), unsigned(height), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~XPaintWindow()
    {
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    XPaintWindow(const XPaintWindow&) = delete;
    XPaintWindow& operator=(const XPaintWindow&) = delete;

    bool ok() const { return display_ != nullptr; }
    Window id() const { return window_; }

    void fill(unsigned long rgb)
    {
        XSetWindowBackground(display_, window_, rgb);
        XClearWindow(display_, window_);
        XSync(display_, False);
    }
    void move(int x, int y)
    {
        XMoveWindow(display_, window_, x, y);
        XSync(display_, False);
    }
    // The root window's pixel at (x, y) as 0xRRGGBB (a 24-bit TrueColor
    // server), or -1 when it cannot be read.
    long rootPixel(int x, int y) const
    {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return -1;
        const long pixel = static_cast<long>(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
        return pixel;
    }
    void warpPointer(int x, int y)
    {
        XWarpPointer(display_, 0, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
        XSync(display_, False);
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};
