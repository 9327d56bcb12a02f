#pragma once
// The capturer: grabs the desktop at the link's frame rate, copies each image
// into the per-user frame memory under the frame mutex and announces every
// tick ({"width","height","linesize"}; 0/0/0 before the first image).
//
// Threads: constructed, driven (setFrameRate) and destroyed on the I/O
// thread; the capture thread runs the ticks and alone touches the grabber,
// the frame copy buffer and the view. frameRate is the only shared word.
// Owns both shared objects: created at construction, unlinked at
// destruction.
#include "capture/common/capture_link.h"
#include "capture/common/shared_object.h"
#include "capture/vrixwin10impl/desktop_grabber.h"
#include "capture/vrixwin10impl/link_interfaces.h"

#include <atomic>
#include <memory>
#include <thread>

class Win10VRIX : public FrameRateControl {
public:
    // Highest rate a client may ask for; higher ones are clamped (frames per second).
    static constexpr int kMaxFrameRate = 60;

    Win10VRIX(const CaptureLinkNames& names, DesktopGrabber& grabber, AnnouncementSink& link);
    // Stops capturing (joins the thread), then removes both objects.
    ~Win10VRIX() override;
    Win10VRIX(const Win10VRIX&) = delete;
    Win10VRIX& operator=(const Win10VRIX&) = delete;

    // Both objects exist; otherwise `error()` says why (a foreign object of
    // the same name is never taken over).
    bool objectsReady() const { return memory_.valid() && mutex_ != nullptr; }
    ShmError error() const { return error_; }

    // Clamped to 0..kMaxFrameRate. 0 joins the capture thread (within about
    // one tick); a non-zero rate starts one when none runs, and a running
    // thread takes it at its next tick.
    void setFrameRate(int rate) override;
    int frameRate() const { return frameRate_.load(); }

private:
    // The image of the last successful capture; all zero until the first.
    struct FrameRecord {
        int width = 0;
        int height = 0;
        int linesize = 0;
        const uint8_t* data = nullptr;
    };

    void captureThread();
    // True when `record` holds an image to publish (possibly the previous one).
    bool captureFrame(FrameRecord& record, bool firstTick);
    // Copies the record into the frame memory under the mutex; false when the
    // mutex was not obtained within 500 ms (the tick then announces nothing).
    bool publish(const FrameRecord& record, MappedView& view, int64_t& viewSize);
    void announce(const FrameRecord& record);

    DesktopGrabber& grabber_;
    AnnouncementSink& link_;
    ShmError error_ = ShmError::none;
    ShmObject memory_;
    std::unique_ptr<SharedFrameMutex> mutex_;
    std::unique_ptr<uint8_t[]> copy_;  // frame copy buffer; grows exactly, never shrinks
    int64_t copyCapacity_ = 0;
    std::atomic<int> frameRate_{0};
    std::thread thread_;  // I/O thread only
};
