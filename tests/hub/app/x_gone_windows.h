#pragma once
// While it lives, X errors on this display's requests are ignored: a walk
// over the windows that XQueryTree listed asks about windows that another
// client may close before the question arrives, and the BadWindow that then
// answers is no fault of the test (Xlib's default handler would end the
// test program). Xlib's handler is process-wide: use it on the thread that
// talks to the X server, for the walk only.
#include <X11/Xlib.h>

class GoneWindowsIgnored {
public:
    explicit GoneWindowsIgnored(Display* display) : display_(display)
    {
        XSync(display_, False);
        previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~GoneWindowsIgnored()
    {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    GoneWindowsIgnored(const GoneWindowsIgnored&) = delete;
    GoneWindowsIgnored& operator=(const GoneWindowsIgnored&) = delete;

private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
};
