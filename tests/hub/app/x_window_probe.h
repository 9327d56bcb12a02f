#pragma once
// What the screen tests of the running program read off the test X server:
// the display connection, the program's top-level windows (by _NET_WM_PID)
// and pictures of the root window. Test thread only.
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_gone_windows.h"

#include <functional>

#include <sys/types.h>

// The named display, tried a few times (the server may be busy); null when
// it cannot be opened.
inline Display* openTestDisplay(const char* name)
{
    Display* display = nullptr;
    for (int attempt = 0; attempt < 10 && !display; ++attempt)
        display = XOpenDisplay(name);
    return display;
}

// The window's _NET_WM_PID; -1 when it has none.
inline long windowPid(Display* display, Window window)
{
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &items, &after, &data) == Success &&
        data && items == 1)
        pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return pid;
}

// The first viewable top-level window of process `pid` whose attributes
// `accept` takes, its attributes in `found`; 0 when there is none.
inline Window findProgramWindow(Display* display, pid_t pid,
                                const std::function<bool(const XWindowAttributes&)>& accept, XWindowAttributes& found)
{
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window hit = 0;
    GoneWindowsIgnored ignored(display);
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !hit; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable)
                continue;
            if (windowPid(display, children[i]) != pid || !accept(a))
                continue;
            hit = children[i];
            found = a;
        }
    }
    if (children)
        XFree(children);
    return hit;
}

// A part of the screen as the root window shows it; null when it cannot be read.
inline QImage grabRootImage(Display* display, int x, int y, int width, int height)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), AllPlanes,
                              ZPixmap);
    if (!image)
        return QImage();
    QImage out(width, height, QImage::Format_RGB32);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            out.setPixel(col, row, static_cast<QRgb>(XGetPixel(image, col, row)) | 0xFF000000u);
    XDestroyImage(image);
    return out;
}

// The whole screen.
inline QImage grabRootImage(Display* display)
{
    XWindowAttributes root {};
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    return grabRootImage(display, 0, 0, root.width, root.height);
}
