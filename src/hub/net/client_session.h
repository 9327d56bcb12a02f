#pragma once
// One accepted connection of the message server: its socket, send queue and
// its receive and send threads (each a thread to itself for the session's
// life: the receive thread is the ReceivePool thread woken by the first
// bytes, the send thread one of the server's ThreadReserve from the first
// frame queued on, so that a connection costs no thread wakes before it
// sends or is sent something). Owned by the server's client list; only the
// keep-alive thread (through MessageServer::destroyRemoved) or
// MessageServer::stop destroys it, after taking it out of the list.
#include "capture/common/my_buffer.h"
#include "capture/common/my_mutex.h"
#include "hub/net/frame_budget.h"
#include "hub/net/packet_reader.h"
#include "hub/net/receive_pool.h"
#include "hub/net/server_event.h"
#include "hub/net/share_table.h"
#include "hub/net/thread_reserve.h"
#include "hub/net/wake_signal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class ClientSession;

// Frames up to this many bytes take the small lane of a session's send queue.
constexpr int kSmallFrameBytes = 16 * 1024;

// What a frame of the live push is to a session's stream lane.
enum class LiveFrameKind {
    control,    // "MsgLiveOpen", "MsgLiveClose": never dropped
    packet,     // "MsgLiveData" of a packet that is not a key frame
    keyPacket,  // "MsgLiveData" of a key frame
};

// Where a session's receive thread hands each complete frame (and each cut
// one, frame.cut). onFrame returns false when the receive thread is to end;
// limitsFor gives the frame bounds for the session's state; onSessionClosed
// is called (once, on any thread, no lock held) when the session is marked
// closed; onLargeTreeFreed when a large header's parsed tree went back to
// the allocator (the owner trims the heap once the hub is idle).
class FrameHandler {
public:
    virtual bool onFrame(ClientSession& session, const ClientFrame& frame) = 0;
    virtual FrameLimits limitsFor(const ClientSession& session) = 0;
    virtual void onSessionClosed(ClientSession& session) = 0;
    virtual void onLargeTreeFreed() = 0;

protected:
    ~FrameHandler() = default;
};

class ClientSession final {
public:
    // Takes ownership of `fd` (connected, non-blocking). `peerAddress` in
    // network byte order, `peerPort` in host order. `frames` and `budget`
    // outlive the session; the receive storage beyond kStandingFrameBytes
    // is held against `budget` (see FrameStorage). A frame whose bytes stop
    // for `frameStallMs`, or trickle below the progress floor
    // (share_limits.h), closes the connection.
    ClientSession(FrameHandler& frames, FrameBudget& budget, int fd, uint32_t peerAddress, uint16_t peerPort,
                  ClientId clientId, int frameStallMs);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Has `receivers` watch the socket for the receive thread (see
    // receive()) and the send thread started on `reserve` by the first
    // enqueue; once per session, under the server's client-list lock. Both
    // outlive the session's threads. False (logged) when the socket cannot
    // be watched: the session is to be dropped.
    bool startThreads(ThreadReserve& reserve, ReceivePool& receivers);
    // The receive thread's side, on the ReceivePool thread that the socket's
    // first readiness woke. beginReceive, under the client-list lock while
    // the session is listed, claims the session for this thread (false once
    // destroy() has begun); receive() then reads frames until the connection
    // ends or is stopped.
    bool beginReceive();
    void receive();

    // Appends a frame under the queue lock and wakes the send thread. When
    // the queued bytes would pass `limitBytes` nothing is queued, the session
    // is marked closed and false is returned. Any thread.
    //
    // Frames of at most kSmallFrameBytes go to the small lane, which the send
    // thread empties before it starts each further large frame: a pointer or
    // state message waits at most for the large frame being written, never
    // for those queued behind it. Each lane keeps its own order. Frames with
    // the same non-zero `orderKey` (the message class) also keep theirs: a
    // small one queues behind a waiting large one of its key, so a newer
    // state never arrives before an older one.
    bool enqueue(const std::shared_ptr<MyBuffer>& frame, size_t limitBytes, size_t orderKey = 0);
    bool queueEmpty();

    // Appends a frame of the live push to the stream lane and wakes the send
    // thread. The lane keeps its own order; at each send the ordinary queue
    // goes first, so an ordinary frame waits at most for the write in progress.
    // Waiting packets are bounded: a packet that would bring them past
    // `packetLimitBytes` drops the waiting packets before the newest waiting
    // key packet; when that is not enough, every waiting packet and each
    // later one up to the next key packet. A key packet that passes the
    // limit drops the waiting ones and is taken; a packet is taken whatever
    // its size when none waits. Control frames count against `limitBytes`
    // as enqueue() does. True when this call began waiting for a key
    // packet. Any thread.
    bool enqueueLive(const std::shared_ptr<MyBuffer>& frame, LiveFrameKind kind, size_t packetLimitBytes,
                     size_t limitBytes);

    // Sets closed and stop, shuts the socket down so blocked threads wake,
    // joins the send then the receive thread, closes the socket and releases
    // the queued frames. Never called on the session's own threads.
    void destroy();

    const ClientId clientId;
    const uint32_t peerAddress;  // network byte order
    const uint16_t peerPort;
    const std::string peerText;  // dotted form, the prefix of log lines

    // Marks the connection to be dropped; true when it was open. Any thread.
    bool markClosed();
    std::atomic<bool> closed{false};  // the connection is to be dropped; set through markClosed
    std::atomic<bool> stop{false};    // the threads are to end
    // Guarded by the server's client-list lock.
    bool controlling = false;
    std::string id;  // "uniqueId", else "mac"; empty until "MsgClientInfo"
    std::atomic<bool> registered{false};  // id is not empty; readable without the lock
    const int64_t connectedAt;            // gettime at accept
    std::atomic<int64_t> lastReceive;

    // What the connection is to the share table at `now` (gettime): its
    // rate is the bytes of its frames (keep-alive words not counted) over
    // the progress window; a handshake may go only after its grace. Any
    // thread; `registered` as the caller reads it under the list lock.
    ShareHolding holding(int64_t now) const;
    // Ms since its last wait for room in the budget ended; 0 while it waits
    // now, -1 when it never waited. Any thread.
    int64_t msSinceRoomWait(int64_t now) const;
    // Whether a frame is arriving now. Any thread.
    bool frameInProgress() const { return watch_.frameStartedAt.load(std::memory_order_relaxed) != 0; }

private:
    // After a frame was handled: its tree goes, and the storage beyond what
    // a connection keeps between frames (receive thread).
    void releaseFrame(FrameStorage& storage, ClientFrame& frame);
    void recvThread();
    void sendThread();
    enum class Lane { small, ordinary, live };
    // Under the queue lock: moves the next frames of `lane` to `taken` (the
    // small lane: all waiting, up to a batch; the ordinary queue: until one
    // direct send's worth; the stream lane: kLiveBatchBytes).
    void takeStep(Lane lane, std::vector<std::shared_ptr<MyBuffer>>& taken);
    // Writes `taken` (small ones gathered in `batch`) and clears it.
    void writeTaken(std::vector<std::shared_ptr<MyBuffer>>& taken, MyBuffer& batch);
    void flushSend(MyBuffer& batch, const std::shared_ptr<MyBuffer>& large);
    // Under the queue lock: starts the send thread unless it was started,
    // destroy() has begun or the session is closed.
    void startSendLocked();

    FrameHandler& frames_;
    FrameBudget& budget_;
    ReceiveWatch watch_;  // written by the receive thread
    int fd_;
    MyMutex queueLock_;
    std::deque<std::shared_ptr<MyBuffer>> small_;  // frames of at most kSmallFrameBytes
    struct Ordinary {
        std::shared_ptr<MyBuffer> frame;
        size_t key = 0;  // its order key
    };
    std::deque<Ordinary> queue_;  // the ordinary queue: larger frames
    struct Keyed {
        size_t key;
        size_t frames;
    };
    // The non-zero order keys waiting in queue_ with their counts (few).
    std::vector<Keyed> ordinaryKeys_;
    size_t queuedBytes_ = 0;  // both ordinary lanes and the stream lane's control frames
    // The stream lane (queue lock): frames of the live push in their order.
    struct LiveQueued {
        std::shared_ptr<MyBuffer> frame;
        bool packet = false;
        bool key = false;  // a key packet
    };
    // Under the queue lock: drops the waiting packets, or only those before
    // the newest waiting key packet; returns how many.
    int dropWaitingPackets(bool keepFromNewestKey);
    std::deque<LiveQueued> live_;
    size_t livePacketBytes_ = 0;   // packets waiting in live_
    bool liveAwaitingKey_ = false; // dropping up to the next key packet
    int liveDroppedInEpisode_ = 0;
    WakeSignal wake_{1000};
    ThreadReserve* reserve_ = nullptr;     // set by startThreads before any enqueue
    ReceivePool* receivers_ = nullptr;     // set by startThreads
    // fd_ is in receivers_' set from startThreads until it is closed: armed
    // until a thread claimed the session, disarmed after (no wake, so the
    // receive thread does not take it out).
    bool watching_ = false;
    std::shared_ptr<TaskDone> recvDone_;   // queue lock: set by beginReceive
    std::shared_ptr<TaskDone> sendDone_;  // queue lock
    bool sendEnded_ = false;              // queue lock: destroy() has begun
    bool destroyed_ = false;
};
