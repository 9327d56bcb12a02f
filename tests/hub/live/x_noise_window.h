/*
 * The constructor opens the connection, maps the window and only then starts the painting thread,
 * which is the one user of the connection until the destructor has joined it. That is why no Xlib
 * locking is needed, and why the destructor must stop and join before it destroys the window and
 * closes the display.
 */
#pragma once
// A test X client that keeps a window of changing noise on the screen of
// DISPLAY, so the screen encoder produces packets of real size. Its own
// thread and X connection; a new picture every frameMs.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

class XNoiseWindow {
public:
    XNoiseWindow(int x, int y, int width, int height, int frameMs = 33)
    {
        // Without a display no window is made and no thread started; ok() is then false and the
        // destructor has nothing to undo.
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        XSetWindowAttributes attributes{};
        // The window manager leaves such a window alone, so the position and size stay as given.
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width), unsigned(height), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        thread_ = std::thread([this, width, height, frameMs] { paint(width, height, frameMs); });
    }
    ~XNoiseWindow()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (display_) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    XNoiseWindow(const XNoiseWindow&) = delete;
    XNoiseWindow& operator=(const XNoiseWindow&) = delete;

    bool ok() const { return display_ != nullptr; }

private:
    void paint(int width, int height, int frameMs)
    {
        const int screen = DefaultScreen(display_);
        std::vector<uint32_t> pixels(size_t(width) * size_t(height));
        // The image borrows the vector's memory at 4 bytes a pixel: 640 x 480 gives lines of 2560
        // bytes.
        XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), unsigned(DefaultDepth(display_, screen)),
                                     ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), unsigned(width),
                                     unsigned(height), 32, width * 4);
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        // The fixed seed gives the same pictures in each run.
        std::minstd_rand random(7);
        while (!stop_) {
            for (uint32_t& p : pixels)
                p = uint32_t(random());
            XRaiseWindow(display_, window_);  // over the program's own windows
            XPutImage(display_, window_, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
        }
        XFreeGC(display_, gc);
        // XDestroyImage would otherwise free the vector's memory.
        image->data = nullptr;  // the vector owns the pixels
        XDestroyImage(image);
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
