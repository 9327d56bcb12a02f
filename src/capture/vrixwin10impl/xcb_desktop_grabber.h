#pragma once
// The capture program's grabber: the primary monitor of the X server named
// by DISPLAY, through the platform's xcb screen grabber. "Acquire" waits for
// damage inside the primary rectangle (polled every 10 ms: the grabber has
// no blocking wait, and a finer poll costs a static screen more than 1 % of
// a core while a frame is paced by its 33-50 ms tick anyway) and grabs; a
// changed rectangle is reported as lost access. Capture thread only.
#include "capture/vrixwin10impl/desktop_grabber.h"
#include "platform/screen_capture.h"

#include <memory>

class XcbDesktopGrabber : public DesktopGrabber {
public:
    ~XcbDesktopGrabber() override { close(); }
    bool open() override;
    bool isOpen() const override { return grabber_ != nullptr; }
    void close() override;
    Status acquireNextFrame(int waitMs, GrabbedImage& image) override;

private:
    std::unique_ptr<ScreenGrabber> grabber_;
    std::unique_ptr<GrabBuffer> buffer_;  // destroyed before grabber_
    ScreenRect rect_;
};
