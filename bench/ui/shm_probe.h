#pragma once
// The screen benchmarks' view of the X server: a few root pixels read
// through one shared-memory image, and waiting for a pixel to change.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>

// Reads 4 x 4 root pixels through one shared-memory image.
class ShmProbe {
public:
    explicit ShmProbe(Display* display) : display_(display)
    {
        const int screen = DefaultScreen(display);
        image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                 nullptr, &shm_, 4, 4);
        shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * 4, IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(display, &shm_);
        XSync(display, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    ~ShmProbe()
    {
        XShmDetach(display_, &shm_);
        shmdt(shm_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
    }
    // The pixel at (x, y), 0xRRGGBB.
    unsigned long at(int x, int y)
    {
        XShmGetImage(display_, DefaultRootWindow(display_), image_, x - 1, y - 1, AllPlanes);
        return XGetPixel(image_, 1, 1) & 0xFFFFFF;
    }

private:
    Display* display_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_ {};
};

inline bool isRed(unsigned long p) { return (p >> 16) > 200 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60; }

// Polls until `test` holds for the pixel, calling `pump` between reads;
// false after 3 s.
template <typename Test, typename Pump>
bool waitForPixel(ShmProbe& probe, int x, int y, Test test, Pump pump)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!test(probe.at(x, y))) {
        pump();
        if (std::chrono::steady_clock::now() > end)
            return false;
    }
    return true;
}

