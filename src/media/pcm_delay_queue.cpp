/*
 * Holds PCM in one byte queue that append fills and pull drains. append enforces the hard cap;
 * pull measures what is left after each call and, at the end of a window, lets trim shorten the
 * queue. Because windows are counted in pulls, depth is judged only while the output keeps asking.
 */
#include "media/pcm_delay_queue.h"

#include <algorithm>
#include <cstring>

namespace {
int wholeFramesDown(int bytes) { return bytes / PcmDelayQueue::kFrameBytes * PcmDelayQueue::kFrameBytes; }
int wholeFramesUp(int bytes) { return wholeFramesDown(bytes + PcmDelayQueue::kFrameBytes - 1); }
}  // namespace

PcmDelayQueue::PcmDelayQueue() : fifo_(kMaxBytes, nullptr) {}

void PcmDelayQueue::append(const uint8_t* data, int length)
{
    if (!data || length <= 0)
        return;
    if (length > kMaxBytes) {
        cappedBytes_ += fifo_.getLen() + (length - kMaxBytes);
        fifo_.resetBuffer();
        data += length - kMaxBytes;
        length = kMaxBytes;
    }
    const int excess = fifo_.getLen() + length - kMaxBytes;
    if (excess > 0) {
        // Rounded up to stay within the cap without splitting a frame: an excess of 6 bytes drops
        // 8.
        const int dropped = std::min(wholeFramesUp(excess), fifo_.getLen());
        fifo_.eraseData(dropped);
        cappedBytes_ += dropped;
    }
    fifo_.appendBuffer(data, length);
}

int PcmDelayQueue::pull(uint8_t* buffer, int bytes)
{
    if (!buffer || bytes <= 0)
        return 0;
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    const int taken = fifo_.takeData(buffer, bytes);
    if (!flowing_) {
        if (taken == 0)
            return 0;  // silence before the first sound does not count
        flowing_ = true;
    }
    const int left = fifo_.getLen();
    windowMin_ = windowPulls_ == 0 ? left : std::min(windowMin_, left);
    if (++windowPulls_ < kWindowPulls)
        return taken;
    const int depth = windowMin_;
    windowPulls_ = 0;
    if (!startTrimmed_) {
        startTrimmed_ = true;
        if (depth > kTargetBytes)
            trim(depth - kTargetBytes);
    } else if (depth > kBoundBytes) {
        // A smallest depth of 12000 bytes drops 7904 and leaves the target of 4096; one of 20000
        // drops only 8192, and later windows take the rest.
        trim(std::min(depth - kTargetBytes, kStepBytes));
    }
    return taken;
}

void PcmDelayQueue::trim(int bytes)
{
    const int dropped = std::min(wholeFramesDown(bytes), fifo_.getLen());
    if (dropped <= 0)
        return;
    fifo_.eraseData(dropped);
    trimmedBytes_ += dropped;
    ++trims_;
}

void PcmDelayQueue::reset()
{
    fifo_.resetBuffer();
    flowing_ = false;
    startTrimmed_ = false;
    windowPulls_ = 0;
    windowMin_ = 0;
}
