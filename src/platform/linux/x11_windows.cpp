/*
 * Finds windows of given processes by title, raises and activates one, fakes key presses, and
 * reads pixels of a window or the root, all through Xlib. Each public function opens its own
 * connection to the default display and closes it on return, so window ids are what links one call
 * to the next. Functions that touch other programs' windows swap in ignoreErrors, which is
 * process-wide state in Xlib, and call XSync before restoring the previous handler, so that late
 * errors still meet the quiet one.
 */
#include "platform/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Xlib's default handler ends the process on a protocol error such as BadWindow; with this one in
// place the failed call just reports failure to its caller.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

std::string windowTitle(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length is in 32-bit units, so at most 16384 bytes are read. A property of another type
    // or format leaves `out` empty, and the older WM_NAME is tried below.
    if (XGetWindowProperty(d, w, netName, 0, 4096, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && type == utf8 && format == 8) {
        out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    if (!out.empty()) return out;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

// Asks the server through the XRes extension which process owns the window's connection, so it
// does not depend on a property the client sets. Returns 0 when the query fails or brings no PID
// entry.
pid_t clientPid(Display* d, Window w) {
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    pid_t pid = 0;
    if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&values[i]);
        }
        XResClientIdsDestroy(count, values);
    }
    return pid;
}

bool viewable(Display* d, Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
}

// `w` and its descendants down to `depth` levels (a window manager's frames
// hold the client one or two levels down), top of the stack first.
void collect(Display* d, Window w, int depth, std::vector<Window>& out) {
    out.push_back(w);
    if (depth == 0) return;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    // XQueryTree lists children bottom to top, so counting down visits the topmost first: with n =
    // 3 the order is 2, 1, 0, and n = 0 skips the loop.
    for (unsigned int i = n; i-- > 0;) collect(d, children[i], depth - 1, out);
    if (children) XFree(children);
}

// Climbs parent by parent to the direct child of the root, which is the window manager's frame
// where there is one. If a query fails on the way, the last window reached is returned.
Window topLevelOf(Display* d, Window w) {
    Window root = DefaultRootWindow(d);
    for (;;) {
        Window r, parent, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return w;
        if (children) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

bool hasWindowManager(Display* d) {
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data) == Success && data && count == 1;
    if (data) XFree(data);
    return found;
}

}  // namespace

std::vector<X11WindowInfo> findClientWindows(const std::vector<pid_t>& pids,
                                             const std::vector<std::string>& titleParts) {
    std::vector<X11WindowInfo> out;
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) return out;
    auto* previous = XSetErrorHandler(ignoreErrors);  // windows may vanish while we look
    int event = 0, error = 0;
    // Without XRes no window can be tied to a process, so the list stays empty.
    if (XResQueryExtension(d.get(), &event, &error)) {
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d.get(), DefaultRootWindow(d.get()), &root, &parent, &children, &n)) {
            for (unsigned int i = n; i-- > 0;) {
                if (!viewable(d.get(), children[i])) continue;
                std::vector<Window> candidates;
                collect(d.get(), children[i], 2, candidates);
                for (Window w : candidates) {
                    const std::string title = windowTitle(d.get(), w);
                    if (title.empty()) continue;
                    const bool titled = titleParts.empty() ||
                        std::any_of(titleParts.begin(), titleParts.end(),
                                    [&](const std::string& part) { return title.find(part) != std::string::npos; });
                    if (!titled || !viewable(d.get(), w)) continue;
                    const pid_t pid = clientPid(d.get(), w);
                    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) continue;
                    out.push_back({w, title});
                    // One match per top-level window: the remaining candidates are skipped, so a
                    // frame and its client do not both appear.
                    break;
                }
            }
            if (children) XFree(children);
        }
    }
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return out;
}

// True means that the display opened and the requests went out, not that the window gained focus.
// The call blocks for settleMs between the raise and the activation.
bool raiseAndActivate(unsigned long window, int settleMs) {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) return false;
    auto* previous = XSetErrorHandler(ignoreErrors);
    // Restacking acts among siblings, so the frame directly under the root has to be raised, not
    // the client inside it.
    XRaiseWindow(d.get(), topLevelOf(d.get(), window));
    XFlush(d.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    if (hasWindowManager(d.get())) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
        e.xclient.data.l[1] = CurrentTime;
        // Sent to the root with these masks, the message reaches the client that selected them
        // there, which is the window manager.
        XSendEvent(d.get(), DefaultRootWindow(d.get()), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XSetInputFocus(d.get(), window, RevertToParent, CurrentTime);
    }
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    return true;
}

bool sendKeys(const std::vector<std::string>& keysymNames) {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) return false;
    for (const auto& name : keysymNames) {
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d.get(), sym);
        // A name with no keysym, or with no key on this keyboard, stops the sequence here; the
        // keys before it have already been sent.
        if (code == 0) return false;
        // Held a moment: LibreOffice's slide show misses some presses whose
        // release comes in the same instant.
        XTestFakeKeyEvent(d.get(), code, True, CurrentTime);
        XSync(d.get(), False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        XTestFakeKeyEvent(d.get(), code, False, CurrentTime);
        XSync(d.get(), False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
}

uint64_t windowPictureDigest(unsigned long window) {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) return 0;
    auto* previous = XSetErrorHandler(ignoreErrors);  // the window may go while we look
    XWindowAttributes attributes;
    XImage* image = nullptr;
    if (XGetWindowAttributes(d.get(), window, &attributes) && attributes.map_state == IsViewable &&
        attributes.width > 0 && attributes.height > 0)
        image = XGetImage(d.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    if (!image) return 0;
    // FNV-1a over the rows' pixel bytes (not the padding at each row's end).
    uint64_t digest = 14695981039346656037ull;
    // For 100 pixels at 32 bits each this is 400 bytes, while bytes_per_line may be longer.
    const size_t rowBytes = static_cast<size_t>(image->width) * static_cast<size_t>(image->bits_per_pixel / 8);
    for (int y = 0; y < image->height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(image->data) + static_cast<size_t>(y) * image->bytes_per_line;
        for (size_t i = 0; i < rowBytes; ++i) digest = (digest ^ row[i]) * 1099511628211ull;
    }
    XDestroyImage(image);
    // 0 is kept for "no picture", so a real digest that comes out as 0 is given as 1.
    return digest ? digest : 1;
}

long rootPixel(int x, int y) {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) return -1;
    XImage* image = XGetImage(d.get(), DefaultRootWindow(d.get()), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return -1;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Keeping the low 24 bits makes the result non-negative, so it cannot be mistaken for the -1
    // of a failure: 0xFF102030 gives 0x102030.
    return static_cast<long>(pixel & 0xFFFFFF);
}
