#include "media/media_player_live_queue.h"

#include "platform/logger.h"

#include <functional>

namespace {

// Calls `unit` with the first byte of each NAL unit until it returns true.
bool anyNalUnit(const uint8_t* data, int bytes, const std::function<bool(uint8_t)>& unit)
{
    bool annexB = false;
    for (int i = 0; i + 2 < bytes; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            annexB = true;
            if (i + 3 < bytes && unit(data[i + 3]))
                return true;
            i += 2;
        }
    }
    if (annexB)
        return false;
    // Length-prefixed units (4 bytes, big-endian).
    for (int i = 0; i + 4 < bytes;) {
        const uint32_t length = (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16) |
                                (uint32_t(data[i + 2]) << 8) | uint32_t(data[i + 3]);
        if (length == 0 || length > uint32_t(bytes - i - 4))
            return false;
        if (unit(data[i + 4]))
            return true;
        i += 4 + int(length);
    }
    return false;
}

} // namespace

bool isLiveKeyFrame(LiveCodec codec, const uint8_t* data, int bytes)
{
    if (!data || bytes < 1)
        return false;
    switch (codec) {
    case LiveCodec::h264:
        // 5 IDR slice, 7 sequence parameter set (sent right before an IDR).
        return anyNalUnit(data, bytes, [](uint8_t header) {
            const int type = header & 0x1F;
            return type == 5 || type == 7;
        });
    case LiveCodec::hevc:
        // 16..23 IRAP pictures, 32 VPS, 33 SPS.
        return anyNalUnit(data, bytes, [](uint8_t header) {
            const int type = (header >> 1) & 0x3F;
            return (type >= 16 && type <= 23) || type == 32 || type == 33;
        });
    case LiveCodec::vp8:
        // Frame tag bit 0: 0 for a key frame.
        return (data[0] & 1) == 0;
    }
    return false;
}

void LivePacketQueue::open(LiveCodec codec)
{
    std::lock_guard<std::mutex> locker(lock_);
    queue_.clear();
    bytes_ = 0;
    accepting_ = true;
    waitingForKeyFrame_ = false;
    droppedInEpisode_ = 0;
    dropped_ = 0;
    nextNumber_ = 1;
    codec_ = codec;
    ++session_;
}

void LivePacketQueue::close()
{
    std::deque<LivePacket> freed;
    {
        std::lock_guard<std::mutex> locker(lock_);
        accepting_ = false;
        freed.swap(queue_);
        bytes_ = 0;
    }
    ready_.notify_all();
    // The copies are freed here, outside the lock.
}

LivePacketQueue::Push LivePacketQueue::push(const void* data, int bytes)
{
    if (!data || bytes < 0)
        return Push::dropped;
    const auto* p = static_cast<const uint8_t*>(data);
    // The key-frame test and the copy need no lock; the queue state does.
    std::unique_lock<std::mutex> locker(lock_);
    if (!accepting_)
        return Push::closed;
    const LiveCodec codec = codec_;
    const uint64_t session = session_;
    locker.unlock();
    const bool key = isLiveKeyFrame(codec, p, bytes);
    ff::PacketPtr copy = ff::makePaddedPacket(p, bytes);
    locker.lock();
    if (!accepting_ || session != session_) // closed (and maybe reopened) meanwhile
        return Push::closed;
    if (!copy) {
        ++dropped_;
        logout("live packet of %d bytes dropped: out of memory", bytes);
        return Push::dropped;
    }
    const size_t size = size_t(bytes);
    if (!waitingForKeyFrame_ &&
        (queue_.size() + 1 > limits_.maxPackets || bytes_ + size > limits_.maxBytes)) {
        waitingForKeyFrame_ = true;
        droppedInEpisode_ += int(queue_.size());
        dropped_ += queue_.size();
        std::deque<LivePacket> freed;
        freed.swap(queue_);
        bytes_ = 0;
    }
    if (waitingForKeyFrame_) {
        if (!key || size > limits_.maxBytes) {
            ++droppedInEpisode_;
            ++dropped_;
            return Push::dropped;
        }
        logout("live queue full, %d packets dropped", droppedInEpisode_);
        waitingForKeyFrame_ = false;
        droppedInEpisode_ = 0;
    }
    LivePacket packet;
    packet.bytes = bytes;
    packet.data = std::move(copy);
    packet.number = nextNumber_++;
    queue_.push_back(std::move(packet));
    bytes_ += size;
    locker.unlock();
    ready_.notify_one();
    return Push::queued;
}

LivePacket LivePacketQueue::take()
{
    std::unique_lock<std::mutex> locker(lock_);
    ready_.wait(locker, [&] { return !accepting_ || !queue_.empty(); });
    if (queue_.empty())
        return {};
    LivePacket packet = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= size_t(packet.bytes);
    return packet;
}

size_t LivePacketQueue::packets() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return queue_.size();
}

size_t LivePacketQueue::bytes() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return bytes_;
}

uint64_t LivePacketQueue::droppedPackets() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return dropped_;
}
