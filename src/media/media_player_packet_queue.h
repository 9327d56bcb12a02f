#pragma once
// PacketQueue: demuxed packets waiting for their decoder, one queue for the
// player's audio and one for its video. The read thread pushes; the display
// thread (video) or the sound output's pull (audio) pops; the UI thread and
// the end-of-stream waiter read the counts. Every operation takes the
// queue's own lock for its duration only.
//
// Bound: the queue itself has none. The read thread stops filling it at 24
// audio or 16 video packets and at the player's byte cap (64 MiB, an MP3
// file twice its bit rate), so it never holds more than one packet beyond
// those limits. The input is a file or a stream the player reads at its own
// pace; no peer pushes into it.
#include "capture/common/my_mutex.h"
#include "media/ff_helpers.h"

#include <cstdint>
#include <deque>

class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue() { clear(); }
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Appends the packet (the queue owns it from now on) and adds its size.
    void push(ff::PacketPtr packet);
    // Moves the oldest packet's reference into `out` (which must hold none)
    // and subtracts its size; false when the queue is empty.
    bool pop(AVPacket* out);
    int count() const;
    int32_t bytes() const;
    // Frees every packet; the byte total becomes 0.
    void clear();

private:
    mutable MyMutex lock_;
    std::deque<ff::PacketPtr> packets_;
    int32_t bytes_ = 0;
};
