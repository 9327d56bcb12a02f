#pragma once
// One accepted connection of the message server: its socket, send queue and
// its receive and send threads (each a thread to itself for the session's
// life, taken from the server's ThreadReserve). Owned by the server's client list; only the
// keep-alive thread (through MessageServer::removeClient) or
// MessageServer::stop destroys it, after taking it out of the list.
#include "capture/common/my_buffer.h"
#include "capture/common/my_mutex.h"
#include "hub/net/packet_reader.h"
#include "hub/net/server_event.h"
#include "hub/net/thread_reserve.h"
#include "hub/net/wake_signal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class ClientSession;

// Where a session's receive thread hands each complete frame. onFrame
// returns false when the receive thread is to end; limitsFor gives the
// frame bounds for the session's state; onSessionClosed is called (once, on
// any thread, no lock held) when the session is marked closed.
class FrameHandler {
public:
    virtual bool onFrame(ClientSession& session, const ClientFrame& frame) = 0;
    virtual FrameLimits limitsFor(const ClientSession& session) = 0;
    virtual void onSessionClosed(ClientSession& session) = 0;

protected:
    ~FrameHandler() = default;
};

class ClientSession {
public:
    // Takes ownership of `fd` (connected, non-blocking). `peerAddress` in
    // network byte order, `peerPort` in host order.
    // `frames` outlives the session.
    ClientSession(FrameHandler& frames, int fd, uint32_t peerAddress, uint16_t peerPort, ClientId clientId);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Starts the receive and send threads on threads of `reserve`; once per
    // session. `reserve` outlives the session's threads.
    void startThreads(ThreadReserve& reserve);

    // Appends a frame under the queue lock and wakes the send thread. When
    // the queued bytes would pass `limitBytes` nothing is queued, the session
    // is marked closed and false is returned. Any thread.
    bool enqueue(const std::shared_ptr<MyBuffer>& frame, size_t limitBytes);
    bool queueEmpty();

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

private:
    void recvThread();
    void sendThread();
    void flushSend(MyBuffer& batch, const std::shared_ptr<MyBuffer>& large);

    FrameHandler& frames_;
    int fd_;
    MyMutex queueLock_;
    std::deque<std::shared_ptr<MyBuffer>> queue_;
    size_t queuedBytes_ = 0;
    WakeSignal wake_{1000};
    std::shared_ptr<TaskDone> recvDone_;
    std::shared_ptr<TaskDone> sendDone_;
    bool destroyed_ = false;
};
