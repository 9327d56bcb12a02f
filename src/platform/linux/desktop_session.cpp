/*
 * Sets up Xlib threading, the session bus and Qt's environment, choosing Qt's platform plugin from
 * DISPLAY unless QT_QPA_PLATFORM is already set.
 */
#include "platform/desktop_session.h"

#include "platform/session_bus.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

void prepareDesktopSession()
{
    // Xlib needs this before its other calls if several threads are to use it.
    XInitThreads();
    settleSessionBus();
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        if (display && *display)
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        else
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    if (wayland && *wayland && !(display && *display))
        std::fprintf(stderr, "Quorvane3: input, capture and overlays need an X11 session\n");
}
