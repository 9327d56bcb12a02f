#pragma once
// The live-video packet queue between the threads that push packets (client
// receive threads, the AirPlay kit's thread) and the player's live decode
// thread. No Qt.
//
// Bound and drop rule: the queue holds at most Limits::maxPackets packets and
// Limits::maxBytes payload bytes. A push that would go beyond either drops
// every queued packet, and from then on incoming packets are dropped until
// one that starts a key frame (H.264 SPS or IDR, HEVC parameter set or IRAP,
// VP8 key frame) arrives; that one is queued and the number of packets lost
// is logged once as "live queue full, %d packets dropped". A packet larger
// than maxBytes on its own is dropped in the same way. So a decoder slower
// than the stream, or a peer that floods, costs pictures, never memory, and
// decoding resumes on a picture that needs nothing before it.
//
// Threads: push from any thread, take from the one decode thread, open and
// close from the UI thread. One mutex guards everything; take waits on a
// condition variable.
#include "media/ff_helpers.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// Index of the live codec table (two bits on the wire; 3 names no decoder).
enum class LiveCodec : int { h264 = 0, vp8 = 1, hevc = 2 };

// True when the packet starts a picture that decodes without earlier ones.
// H.264 and HEVC are read as Annex-B (start codes), else as 4-byte
// length-prefixed units.
bool isLiveKeyFrame(LiveCodec codec, const uint8_t* data, int bytes);

// One queued packet: an unset time stamp, the byte count and a copy of the
// bytes followed by ff::kInputPadding zero bytes, owned here until the
// decode thread has decoded it.
struct LivePacket {
    int64_t timeStamp = AV_NOPTS_VALUE;
    int32_t bytes = 0;
    ff::PacketPtr data;
    uint64_t number = 0; // 1 for the first packet pushed after open
};

struct LiveQueueLimits {
    size_t maxPackets = 120;
    size_t maxBytes = 8u << 20;
};

class LivePacketQueue {
public:
    using Limits = LiveQueueLimits;
    enum class Push { queued, closed, dropped };

    explicit LivePacketQueue(Limits limits = {}) : limits_(limits) {}

    // Starts accepting packets of `codec`; numbering restarts at 1.
    void open(LiveCodec codec);
    // Refuses further pushes, frees every queued packet and wakes take().
    void close();

    // Copies `bytes` bytes of `data`. Under the lock, so nothing pushed
    // after close() reaches the next open.
    Push push(const void* data, int bytes);
    // The oldest packet; waits while the queue is open and empty. An empty
    // packet (null data) once the queue is closed.
    LivePacket take();

    size_t packets() const;
    size_t bytes() const;
    // Packets dropped by the bound since open.
    uint64_t droppedPackets() const;

private:
    const Limits limits_;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::deque<LivePacket> queue_;
    size_t bytes_ = 0;
    bool accepting_ = false;
    bool waitingForKeyFrame_ = false;
    int droppedInEpisode_ = 0;
    uint64_t dropped_ = 0;
    uint64_t nextNumber_ = 1;
    LiveCodec codec_ = LiveCodec::h264;
    uint64_t session_ = 0; // counts opens
};
