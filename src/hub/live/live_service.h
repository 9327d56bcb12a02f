#pragma once
// LiveService: the live screen stream on TCP 37374. Every viewer gets
// "MsgLiveOpen" with the stream description, then "MsgLiveData" for each
// H.264 packet starting at a key frame, and "MsgLiveClose" when the encoder
// closes. The service is a consumer of the screen encode service while at
// least one viewer is connected.
//
// Threads:
// - the I/O threads (ioThreads) run every socket operation: a control strand
//   holds the acceptor, the viewer list and the stream state and fans each
//   packet out to the viewers' queues (each under its viewer's lock); each
//   viewer has a strand of its own for its reads, writes and close, so
//   writing scales with the viewers over the threads;
// - the registration thread adds and removes the encode-service consumer and
//   waits for the stream description, outside every lock of this service, so
//   the encoder thread (which calls us while holding its own consumer lock
//   and joins on the last removal) can never wait for us;
// - the encoder thread frames each packet once and hands it over through a
//   PacketHandover (live_queues.h): bounded, one wake of the control strand
//   in flight at most; past handoverLimitBytes of waiting packets it drops
//   them and every later one up to the next key frame, so a stalled I/O
//   side never makes anything queue without bound;
// - the application thread calls start() and stop().
// Queues and bounds: the hand-over above; each viewer's send queue, at most
// viewerQueueLimitBytes of waiting "MsgLiveData": a packet that would pass
// it drops the waiting packets and every later one up to the next key frame
// (a key frame that passes it drops the waiting ones and is queued; one
// packet is queued whatever its size when none waits; "MsgLiveOpen" and
// "MsgLiveClose" are never dropped); what a viewer sends is parsed and
// dropped as it arrives (LiveInboundScanner: at most one header is kept),
// and a frame begun must go on arriving (partialFrameTimeoutMs).
#include "hub/components/services.h"
#include "hub/net/share_limits.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr uint16_t kLiveServicePort = 37374;

struct LiveServiceOptions {
    uint32_t bindAddress = 0;            // network order; 0: every address
    uint16_t port = kLiveServicePort;    // 0: an ephemeral port (tests)
    // Whether a viewer from this peer address (network order) may watch; null:
    // everyone. Called on an I/O thread (the control strand).
    std::function<bool(uint32_t peerAddress)> admit;
    // Viewers at once, and from one peer address (an eighth, so that a few
    // hosts cannot fill the total), by ShareTable's rule: past its address's
    // share a newcomer is closed at once, with a log line, unless one of the
    // address's viewers trickles (that one goes). At the total a newcomer
    // from an address holding fewer than the most represented one closes
    // that address's least useful viewer: one moving less than the progress
    // floor over the window (it does not take what we write, or trickles a
    // frame of its own), then the slowest, then the one quiet the longest;
    // otherwise the newcomer is closed.
    int maxViewers = int(kViewersTotal);
    int maxViewersPerAddress = int(kViewersPerAddress);
    // A viewer that began a frame and then sends no byte of it for this
    // long, or fewer than the floor's bytes a second over the window, is
    // closed. A viewer that sends nothing at all is never closed for it.
    int partialFrameTimeoutMs = 10000;
    uint64_t progressFloorBytesPerSecond = kProgressFloorBytesPerSecond;
    int64_t progressWindowMs = kProgressWindowMs;
    size_t viewerQueueLimitBytes = 4u << 20;
    size_t writeGatherBytes = 512000;    // a write gathers frames until past this
    size_t handoverLimitBytes = 2u << 20;  // packets waiting between the encoder and the I/O side
    int ioThreads = 0;                   // 0: half the cores, 2 to 4
    int descriptionWaitMs = 5000;        // the encoder's description, then give up
};

class LiveService final : public components::LiveService {
public:
    // The encoder outlives the service.
    LiveService(components::ScreenEncodeService& encoder, LiveServiceOptions options);
    ~LiveService() override;  // stop()
    LiveService(const LiveService&) = delete;
    LiveService& operator=(const LiveService&) = delete;

    // Binds, listens and starts the threads; false (logged "bind failed: %s")
    // when the socket cannot be set up. Once only.
    bool start() override;
    // Removes the consumer, closes the acceptor and every viewer, ends the
    // I/O context and joins both threads. Idempotent.
    void stop() override;

    // The bound port after start(), 0 before.
    uint16_t port() const { return boundPort_.load(); }
    // For tests: viewers connected now, and consumer registrations so far.
    int viewerCount() const { return viewerCount_.load(); }
    int registrations() const { return registrations_.load(); }
    int64_t droppedFrames() const { return droppedFrames_.load(); }

private:
    class Io;
    friend class Io;
    void registrationThread();
    // Control strand: the stream wanted (a new registration) or no longer wanted.
    void wantStream();
    void dropStream();

    components::ScreenEncodeService& encoder_;
    LiveServiceOptions options_;
    std::unique_ptr<Io> io_;
    std::vector<std::thread> ioThreads_;
    std::thread registrationThread_;

    // The registration thread's orders, coalesced (never a queue): the I/O
    // thread raises wantedStart_ for each start it needs and clears wanted_
    // when the last viewer leaves.
    std::mutex orderLock_;
    std::condition_variable orderChanged_;
    bool wanted_ = false;
    uint64_t wantedStart_ = 0;
    bool quit_ = false;

    std::atomic<uint16_t> boundPort_{0};
    std::atomic<int> viewerCount_{0};
    std::atomic<int> registrations_{0};
    std::atomic<int64_t> droppedFrames_{0};  // packets dropped for viewers that fell behind
    bool started_ = false;  // application thread
};
