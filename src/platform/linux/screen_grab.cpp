/*
 * Takes a picture of the primary monitor from the X server. Both public functions open their own
 * display connection, ask primaryRect for the area and close the connection again, so nothing is
 * kept between calls. The grab tries shared memory first and falls back to XGetImage; both ways
 * end in toQImage, whose copy outlives the X image. Without a display the result is a null
 * rectangle or image.
 */
#include "platform/screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace {

QRect primaryRect(Display* display)
{
    Window root = DefaultRootWindow(display);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    QRect rect;
    for (int i = 0; monitors && i < count; ++i) {
        // The first monitor stands in until a primary one turns up, which replaces it and ends the
        // search.
        if (monitors[i].primary || rect.isNull())
            rect = QRect(monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height);
        if (monitors[i].primary)
            break;
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    // With no usable monitor from RandR, the whole default screen is taken.
    if (rect.isEmpty())
        rect = QRect(0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)));
    return rect;
}

// Copies an X image of depth 24/32 (BGRX in memory) into a QImage.
QImage toQImage(XImage* image)
{
    if (!image || image->bits_per_pixel != 32)
        return {};
    QImage out(image->width, image->height, QImage::Format_RGB32);
    for (int y = 0; y < image->height; ++y)
        std::memcpy(out.scanLine(y), image->data + static_cast<size_t>(y) * image->bytes_per_line,
                    static_cast<size_t>(image->width) * 4);
    return out;
}

QImage grabWithShm(Display* display, const QRect& r)
{
    int screen = DefaultScreen(display);
    XShmSegmentInfo shm {};
    // This makes the image header without pixel memory; its bytes_per_line then gives the size of
    // the segment.
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                    ZPixmap, nullptr, &shm, r.width(), r.height());
    if (!image)
        return {};
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    QImage out;
    if (shm.shmid >= 0) {
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        if (shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &shm)) {
            if (XShmGetImage(display, DefaultRootWindow(display), image, r.x(), r.y(), AllPlanes))
                out = toQImage(image);
            XShmDetach(display, &shm);
        }
        // Waits until the server has handled the detach before the segment goes away.
        XSync(display, False);
        if (shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(shm.shmaddr);
        // Without the removal the segment would outlive the process.
        shmctl(shm.shmid, IPC_RMID, nullptr);
    }
    // XDestroyImage would free the data pointer, but this memory came from shmat, not malloc.
    image->data = nullptr;
    XDestroyImage(image);
    return out;
}

}  // namespace

QRect primaryMonitorRect()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QRect r = primaryRect(display);
    XCloseDisplay(display);
    return r;
}

QImage grabPrimaryMonitor()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QRect r = primaryRect(display);
    QImage out;
    if (XShmQueryExtension(display))
        out = grabWithShm(display, r);
    // Also reached when the extension is present but the shared memory grab failed.
    if (out.isNull()) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), r.x(), r.y(),
                                  static_cast<unsigned>(r.width()), static_cast<unsigned>(r.height()), AllPlanes, ZPixmap);
        out = toQImage(image);
        if (image)
            XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}
