#include "media/media_player_live_queue.h"

#include "capture/common/clock.h"
#include "platform/logger.h"

#include <functional>

namespace {

uint32_t unitLength(const uint8_t* at)
{
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

// Walks 4-byte big-endian lengths, each followed by that many bytes (at least
// one), calling `unit` (when not null) with each unit's first byte until it
// returns true. The end of the walk is returned: `bytes` when the lengths
// chain exactly over the packet.
int walkLengths(const uint8_t* data, int bytes, const std::function<bool(uint8_t)>* unit, bool* found)
{
    int i = 0;
    while (i + 4 < bytes) {
        const uint32_t length = unitLength(data + i);
        if (length == 0 || length > uint32_t(bytes - i - 4))
            break;
        if (unit && (*unit)(data[i + 4])) {
            *found = true;
            break;
        }
        i += 4 + int(length);
    }
    return i;
}

// Calls `unit` with the first byte of each NAL unit until it returns true.
// The framing is judged first: a length of 256 to 511 bytes starts with the
// bytes of a start code (00 00 01), so a packet whose lengths chain exactly
// over it is read as length-prefixed; otherwise one with a start code as
// Annex-B, and one without as length-prefixed up to its first bad length.
// (An Annex-B packet chains only by chance: its escaped payload holds no
// 00 00 00.)
bool anyNalUnit(const uint8_t* data, int bytes, const std::function<bool(uint8_t)>& unit)
{
    bool found = false;
    if (walkLengths(data, bytes, nullptr, &found) == bytes) {
        walkLengths(data, bytes, &unit, &found);
        return found;
    }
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
    walkLengths(data, bytes, &unit, &found);
    return found;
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

void LivePacketQueue::Lane::clear(std::deque<LivePacket>& freed)
{
    for (LivePacket& p : packets)
        freed.push_back(std::move(p));
    packets.clear();
    bytes = 0;
    waitingForKeyFrame = false;
    droppedInEpisode = 0;
}

void LivePacketQueue::open(LiveCodec codec)
{
    std::deque<LivePacket> freed;
    std::lock_guard<std::mutex> locker(lock_);
    queue_.clear(freed);
    dropped_ = 0;
    if (holding_ && heldCodec_ == codec && gettime() - heldSinceMs_ <= limits_.heldForMs) {
        std::swap(queue_, held_);
        nextNumber_ = nextHeldNumber_;
    } else {
        held_.clear(freed);
        nextNumber_ = 1;
    }
    holding_ = false;
    accepting_ = true;
    codec_ = codec;
    ++session_;
}

void LivePacketQueue::hold(LiveCodec codec)
{
    std::deque<LivePacket> freed;
    std::lock_guard<std::mutex> locker(lock_);
    held_.clear(freed);
    holding_ = true;
    heldCodec_ = codec;
    heldSinceMs_ = gettime();
    nextHeldNumber_ = 1;
    ++session_;
}

void LivePacketQueue::dropHeld()
{
    std::deque<LivePacket> freed;
    std::lock_guard<std::mutex> locker(lock_);
    held_.clear(freed);
    holding_ = false;
}

void LivePacketQueue::close()
{
    std::deque<LivePacket> freed;
    {
        std::lock_guard<std::mutex> locker(lock_);
        accepting_ = false;
        queue_.clear(freed);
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
    if (!accepting_ && !holding_)
        return Push::closed;
    const bool held = holding_;
    const LiveCodec codec = held ? heldCodec_ : codec_;
    const uint64_t session = session_;
    locker.unlock();
    const bool key = isLiveKeyFrame(codec, p, bytes);
    ff::PacketPtr copy = ff::makePaddedPacket(p, bytes);
    locker.lock();
    if (session != session_ || held != holding_ || (!held && !accepting_)) // closed, opened or held meanwhile
        return Push::closed;
    if (!copy) {
        ++dropped_;
        logout("live packet of %d bytes dropped: out of memory", bytes);
        return Push::dropped;
    }
    LivePacket packet;
    packet.bytes = bytes;
    packet.data = std::move(copy);
    packet.number = held ? nextHeldNumber_ : nextNumber_;
    const Push result = admit(held ? held_ : queue_, std::move(packet), key);
    if (result != Push::queued)
        return result;
    ++(held ? nextHeldNumber_ : nextNumber_);
    locker.unlock();
    if (!held)
        ready_.notify_one();
    return result;
}

LivePacketQueue::Push LivePacketQueue::admit(Lane& lane, LivePacket packet, bool key)
{
    const size_t size = size_t(packet.bytes);
    if (!lane.waitingForKeyFrame &&
        (lane.packets.size() + 1 > limits_.maxPackets || lane.bytes + size > limits_.maxBytes)) {
        lane.waitingForKeyFrame = true;
        lane.droppedInEpisode += int(lane.packets.size());
        dropped_ += lane.packets.size();
        lane.packets.clear(); // under the lock: rare, and bounded by the limits
        lane.bytes = 0;
    }
    if (lane.waitingForKeyFrame) {
        if (!key || size > limits_.maxBytes) {
            ++lane.droppedInEpisode;
            ++dropped_;
            return Push::dropped;
        }
        logout("live queue full, %d packets dropped", lane.droppedInEpisode);
        lane.waitingForKeyFrame = false;
        lane.droppedInEpisode = 0;
    }
    lane.packets.push_back(std::move(packet));
    lane.bytes += size;
    return Push::queued;
}

LivePacket LivePacketQueue::take()
{
    std::unique_lock<std::mutex> locker(lock_);
    ready_.wait(locker, [&] { return !accepting_ || !queue_.packets.empty(); });
    if (queue_.packets.empty())
        return {};
    LivePacket packet = std::move(queue_.packets.front());
    queue_.packets.pop_front();
    queue_.bytes -= size_t(packet.bytes);
    return packet;
}

size_t LivePacketQueue::packets() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return queue_.packets.size();
}

size_t LivePacketQueue::bytes() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return queue_.bytes;
}

size_t LivePacketQueue::heldPackets() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return held_.packets.size();
}

uint64_t LivePacketQueue::droppedPackets() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return dropped_;
}
