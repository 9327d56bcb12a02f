/*
 * Turns a polled screen grabber into a waiting one: open() fixes the monitor rectangle and a
 * buffer of that size, and acquireNextFrame() polls until something changes, then grabs into it. A
 * moved or resized monitor needs close() and open() again.
 */
#include "capture/vrixwin10impl/xcb_desktop_grabber.h"
#include "capture/common/clock.h"

namespace {
constexpr unsigned kChangePollMs = 10;
}

bool XcbDesktopGrabber::open()
{
    close();
    std::string error;
    grabber_ = openScreenGrabber(&error);
    if (!grabber_)
        return false;
    grabber_->takeChanges(false);  // the first answer is always "changed"
    rect_ = grabber_->primaryRect();
    if (!rect_.empty())
        buffer_ = grabber_->createBuffer(rect_.width, rect_.height, &error);
    if (!buffer_) {
        close();
        return false;
    }
    return true;
}

void XcbDesktopGrabber::close()
{
    buffer_.reset();
    grabber_.reset();
    rect_ = {};
}

DesktopGrabber::Status XcbDesktopGrabber::acquireNextFrame(int waitMs, GrabbedImage& image)
{
    if (!grabber_ || !buffer_)
        return Status::failed;
    const int64_t deadline = gettime() + waitMs;
    for (;;) {
        const bool changed = grabber_->takeChanges(false);
        if (grabber_->broken())
            return Status::failed;
        // Tested before grabbing, so the buffer always fits the rectangle being read.
        if (!(grabber_->primaryRect() == rect_))
            return Status::accessLost;
        // A wait of 0 grabs even when nothing changed.
        if (changed || waitMs == 0)
            break;
        if (gettime() >= deadline)
            return Status::timeout;
        sleep2(kChangePollMs);
    }
    std::string error;
    // A failed grab on a working connection counts as no change, so the caller keeps the grabber
    // open.
    if (!grabber_->grab(*buffer_, rect_.x, rect_.y, &error))
        return grabber_->broken() ? Status::failed : Status::timeout;
    // Borrowed pixels: the next grab reuses the buffer and close() frees it.
    image = {buffer_->width(), buffer_->height(), buffer_->stride(), buffer_->data()};
    return Status::image;
}
