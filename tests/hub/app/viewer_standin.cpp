// A stand-in for the desktop's viewer: one plain 800 x 500 orange window
// titled "Stand-in viewer: " and the file's name, open until the window
// manager closes it or the X server goes away. Started by a test desktop's
// opener (a .desktop entry with Exec=viewer_standin %f).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "viewer_standin: cannot open the display\n");
        return 1;
    }
    std::string name = argc > 1 ? argv[1] : "";
    if (const size_t slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::string title = "Stand-in viewer: " + name;
    const int screen = DefaultScreen(d);
    const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 300, 200, 800, 500, 0, 0, 0xFF8C1A);
    XStoreName(d, w, title.c_str());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    const long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &deleteWindow, 1);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);  // ends the program when the server goes
        if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow)
            break;
    }
    XCloseDisplay(d);
    return 0;
}
