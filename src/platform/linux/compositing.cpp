/*
 * Asks the X server for the selection's owner over a connection that lasts only for this call.
 */
#include "platform/compositing.h"

#include <X11/Xlib.h>

#include <string>

bool compositingManagerRunning()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Screen 0 gives "_NET_WM_CM_S0".
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const bool owned = selection != None && XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}
