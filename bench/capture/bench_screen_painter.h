#pragma once
// An X client for the capture benchmarks: one override-redirect window that
// covers the screen (or a part of it) and is filled with solid colours or
// moved, each call flushed to the server before it returns.
#include <X11/Xlib.h>

class BenchPainter {
public:
    BenchPainter(int x, int y, int width, int height)
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width), unsigned(height), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~BenchPainter()
    {
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    BenchPainter(const BenchPainter&) = delete;
    BenchPainter& operator=(const BenchPainter&) = delete;

    bool ok() const { return display_ != nullptr; }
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

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};
