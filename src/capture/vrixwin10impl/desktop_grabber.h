#pragma once
// What the capturer needs of a desktop grabber: the stand-in for desktop
// duplication. Called only on the capture thread; one grabber per capturer.
#include <cstdint>

// One grabbed image: `height` rows of `linesize` bytes, pixels B,G,R,X. The
// pixels belong to the grabber and stay valid until its next call.
struct GrabbedImage {
    int width = 0;
    int height = 0;
    int linesize = 0;
    const uint8_t* pixels = nullptr;
};

class DesktopGrabber {
public:
    enum class Status {
        image,       // `image` holds a new grab
        timeout,     // nothing changed within the wait: the previous image stands
        accessLost,  // the captured rectangle changed (mode change): start again
        failed,      // the display went away or a grab failed
    };

    virtual ~DesktopGrabber() = default;
    // Connects to the display and finds the captured rectangle (the primary
    // monitor). False when there is no display to capture.
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Waits at most `waitMs` for a change inside the captured rectangle (0:
    // grab at once), then grabs it.
    virtual Status acquireNextFrame(int waitMs, GrabbedImage& image) = 0;
};
