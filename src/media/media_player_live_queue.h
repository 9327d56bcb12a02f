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
// Held packets: a sender's first packets (with H.264 or HEVC the only
// parameter sets of the stream) follow its open request within
// milliseconds, before the UI thread has opened the decoder. hold() is
// called where the open request is read; from then on pushes are kept apart
// from the running stream's packets, under the same bound and drop rule,
// until open() makes them the first packets of the new stream, or
// dropHeld() (a failed open) frees them; a request that no open follows
// within Limits::heldForMs is forgotten.
// close() leaves them alone: the open that follows closes the previous
// medium first.
//
// Threads: push and hold from any thread, take from the one decode thread,
// open, close and dropHeld from the UI thread. One mutex guards everything;
// take waits on a condition variable.
#include "media/ff_helpers.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// Index of the live codec table (two bits on the wire; 3 names no decoder).
enum class LiveCodec : int { h264 = 0, vp8 = 1, hevc = 2 };

// True when the packet starts a picture that decodes without earlier ones.
// H.264 and HEVC are read as 4-byte length-prefixed units when the lengths
// chain exactly over the packet, else as Annex-B (start codes), and without
// a start code as length-prefixed units up to the first bad length.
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
    // Held packets older than this at open() belong to a request that no
    // open answered; they are freed instead.
    int64_t heldForMs = 5000;
};

class LivePacketQueue {
public:
    using Limits = LiveQueueLimits;
    enum class Push { queued, closed, dropped };

    explicit LivePacketQueue(Limits limits = {}) : limits_(limits) {}

    // Starts accepting packets of `codec`; numbering restarts at 1. Packets
    // held for an open of the same codec are queued first; others are freed.
    void open(LiveCodec codec);
    // An open of `codec` has been asked for: keep what is pushed from now
    // on for it (packets held for an earlier request are freed).
    void hold(LiveCodec codec);
    // Frees the held packets and ends holding.
    void dropHeld();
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
    size_t heldPackets() const;
    // Packets dropped by the bound since open.
    uint64_t droppedPackets() const;

private:
    // Packets in order with the bound's state.
    struct Lane {
        std::deque<LivePacket> packets;
        size_t bytes = 0;
        bool waitingForKeyFrame = false;
        int droppedInEpisode = 0;
        void clear(std::deque<LivePacket>& freed);
    };
    // Applies the bound and drop rule; queues `packet` or drops it.
    Push admit(Lane& lane, LivePacket packet, bool key);

    const Limits limits_;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    Lane queue_;
    Lane held_;
    bool accepting_ = false;
    bool holding_ = false;
    uint64_t dropped_ = 0;
    uint64_t nextNumber_ = 1;
    uint64_t nextHeldNumber_ = 1;
    LiveCodec codec_ = LiveCodec::h264;
    LiveCodec heldCodec_ = LiveCodec::h264;
    int64_t heldSinceMs_ = 0; // gettime() of the hold
    uint64_t session_ = 0; // counts opens and holds
};
