#pragma once
// The two calls between the capture program's link server and its capturer.
#include "capture/common/my_buffer.h"

#include <memory>

// The capturer as the link server drives it. Called on the I/O thread only.
class FrameRateControl {
public:
    virtual ~FrameRateControl() = default;
    // Frames per second over all link clients, 0 = stop capturing.
    virtual void setFrameRate(int rate) = 0;
};

// The link server as the capturer announces to it. Callable from any
// thread; never waits for the I/O thread. The packet is shared by every
// client's queue and must not change afterwards.
class AnnouncementSink {
public:
    virtual ~AnnouncementSink() = default;
    virtual void broadcast(std::shared_ptr<MyBuffer> packet) = 0;
};
