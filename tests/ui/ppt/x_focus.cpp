/*
 * Lets a test check which window typed keys will reach, by climbing from the focused window until
 * one has a title.
 */
#include "x_focus.h"

#include <X11/Xlib.h>

namespace ppt_test {

std::string focusTitle() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    std::string title;
    // None is 0 and PointerRoot is 1: neither is a window that could be asked.
    while (window > PointerRoot && title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) title = name;
        if (name) XFree(name);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        // Ends the climb below the root window.
        window = parent == root ? 0 : parent;
    }
    XCloseDisplay(display);
    return title;
}

}  // namespace ppt_test
