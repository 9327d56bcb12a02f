#pragma once
// PcmDelayQueue: received PCM waiting for a pull-model sound output, kept at
// a short, steady depth. The sound is 16-bit stereo at 44100 Hz (4 bytes a
// frame, the output's format); every drop removes whole frames from the
// front, so the oldest sound goes first.
//
// Depth is judged from the bytes left behind each pull: the smallest of them
// over a window of pulls is sound that was never needed to fill a pull, i.e.
// pure delay. Once sound flows (the first pull that finds any), the end of
// the first window brings the queue down to kTargetBytes at once: this
// removes the start-up fill (PCM that piled up before the output took it).
// Later windows trim only when their smallest depth exceeds kBoundBytes, and
// then by at most kStepBytes, so a late burst is worked off in small steps
// and the delay stays bounded without large jumps.
//
// Not thread-safe: the owner guards every call with its own lock. A plain
// record; reset starts the start-up rule again.
#include <cstdint>

#include "capture/common/my_buffer.h"

class PcmDelayQueue {
public:
    static constexpr int kFrameBytes = 4;
    static constexpr int kBytesPerSecond = 44100 * kFrameBytes;
    // Hard cap: deliveries beyond one second drop the oldest bytes at once.
    static constexpr int kMaxBytes = kBytesPerSecond;
    // Depth left behind the worst pull of a window after a trim: 1024 frames,
    // about 23 ms. The kit hands PCM over in packets of about 10-25 ms and the
    // output's thread is scheduled a few ms late at times; this covers one
    // packet arriving just after the pull plus that jitter, and is half of the
    // 2048-frame pull that sets the output's own granularity.
    static constexpr int kTargetBytes = 1024 * kFrameBytes;
    // A window whose smallest depth stays above 2048 frames (about 46 ms) is
    // carrying standing delay and is trimmed back towards the target.
    static constexpr int kBoundBytes = 2048 * kFrameBytes;
    // Most dropped by one steady-state trim: 2048 frames, about 46 ms.
    static constexpr int kStepBytes = 2048 * kFrameBytes;
    // Pulls per window: 8 pulls of 2048 frames, about 0.37 s.
    static constexpr int kWindowPulls = 8;

    PcmDelayQueue();

    // Appends `length` bytes; beyond kMaxBytes the oldest whole frames are
    // dropped (of one delivery longer than that, its newest second is kept).
    void append(const uint8_t* data, int length);
    // Fills `buffer` with up to `bytes` bytes from the front, zeros behind a
    // short queue, then applies the depth rules. Returns the bytes of sound
    // written.
    int pull(uint8_t* buffer, int bytes);
    // Empty, counters kept, the start-up rule armed again.
    void reset();

    int bytes() const { return fifo_.getLen(); }
    // Bytes dropped by the depth rules (not the cap) and how many trims, since
    // construction.
    int64_t trimmedBytes() const { return trimmedBytes_; }
    int trims() const { return trims_; }
    // Bytes dropped by the cap, since construction.
    int64_t cappedBytes() const { return cappedBytes_; }

private:
    void trim(int bytes);

    MyBuffer fifo_;
    bool flowing_ = false;      // a pull has found sound since the last reset
    bool startTrimmed_ = false; // the first window after that has been judged
    int windowPulls_ = 0;
    int windowMin_ = 0;         // smallest depth behind a pull in this window
    int64_t trimmedBytes_ = 0;
    int trims_ = 0;
    int64_t cappedBytes_ = 0;
};
