#pragma once
// The control endpoint: TCP port 37373 on one local IPv4 address for the
// client apps, UDP 37372 for discovery and the recorder commands.
//
// Threads: start() launches the listen, UDP and keep-alive threads; every
// connection has a receive and a send thread (ClientSession), from two
// pools of parked threads. All public
// functions may be called from any thread except where noted.
//
// What start-up passes (before start): setConfig() with the values of the
// settings (MessageServerConfig), setListener() with the application's
// listener, optionally setRecorderCommand(); the UI thread keeps
// setPrimaryScreenSize() current. start() takes NET "bindIp" (network byte
// order, 0 for "0.0.0.0") and returns in it the address actually bound, to be
// written back to NET "bindIp".
//
// Lock order: the client-list lock, then a connection's queue lock. The
// listener is never called with a lock held.
#include "hub/net/client_session.h"
#include "hub/net/message_server_config.h"
#include "capture/common/my_buffer.h"
#include "capture/common/my_mutex.h"
#include "hub/net/receive_pool.h"
#include "hub/net/server_event.h"
#include "hub/net/thread_reserve.h"

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

constexpr uint16_t kMessageServerPort = 37373;
constexpr uint16_t kDiscoveryPort = 37372;
constexpr const char* kMessageClassPrefix = "com.vantrel.tq.msg.";

class MessageServer final : private FrameHandler {
public:
    MessageServer();
    ~MessageServer();  // stop()
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    // Before start() only.
    void setConfig(const MessageServerConfig& config)
    {
        config_ = config;
        setServerName(config.serverName);
    }
    // "name" of the "MsgServerInfo" replies from now on (UTF-8). Any thread,
    // also while the server runs.
    void setServerName(const std::string& name);
    std::string serverName() const;
    // The listener must outlive the server's threads (stop() or destruction).
    void setListener(ServerEventListener* listener) { listener_ = listener; }
    void setRecorderCommand(RecorderCommand command) { recorder_ = std::move(command); }

    // The primary screen's size in physical pixels ("screenWidth",
    // "screenHeight"); written by the UI thread, read by the server threads.
    void setPrimaryScreenSize(int width, int height);

    // Chooses the address among the up adapters (see chooseBindAddress),
    // binds TCP `port` and UDP 37372 and starts the threads. `address` in
    // network byte order; on success it holds the bound address. False when
    // there is no up adapter, a bind fails or the server already runs.
    bool start(uint32_t& address, uint16_t port = kMessageServerPort);
    // Joins every thread and destroys every connection. Idempotent; not on a
    // server thread or inside a listener call.
    void stop();
    // Ends the listen loop at once (new connections are refused) and the UDP
    // loop at its next poll; connections keep running until stop(). The
    // thread that calls start and stop.
    void halt();

    // Frames the message once and queues it on every open connection
    // (target kAllClients) or on the connection `target` alone.
    void broadcastMessage(const std::string& className, const Json::Value& message, const void* payload,
                          int payloadLength, ClientId target);
    // The same for a frame of the live push, to every open connection, on
    // each connection's stream lane (see ClientSession::enqueueLive): its
    // packets are dropped up to the next key frame for a connection that
    // has more than livePacketLimitBytes of them waiting. Returns how many
    // connections began dropping with this frame.
    int broadcastLiveFrame(const std::string& className, const Json::Value& message, const void* payload,
                           int payloadLength, LiveFrameKind kind);
    // Marks every connection closed and starts the 8 s busy period; waits
    // (at most 3 s) until the keep-alive thread has removed the registered ones.
    void disconnectAll();

    bool isControllingClient(ClientId client);
    // The registered controlling connection, -1 when there is none.
    ClientId controllingClient();
    bool isRegisteredClient(ClientId client);
    // Ms since the connection's last wait for room in the frame budget
    // ended: 0 while it waits now, -1 when it never waited or is not listed.
    // The hub's own back-pressure is not the client's: the deadlines of
    // what the client sends stop for it.
    int64_t msSinceRoomWait(ClientId client);
    bool hasControllingClient();
    bool hasRegisteredClient();
    // Clears `out` and appends the peer address (network order) of every
    // registered connection; returns the count.
    int getClientAddresses(std::vector<uint32_t>& out);
    std::string getControllingTag();
    int getControllingWidth() const { return controllingWidth_; }
    int getControllingHeight() const { return controllingHeight_; }

    uint32_t boundAddress() const { return boundAddress_; }  // network order, 0 before start
    int64_t serverId() const { return serverId_; }
    bool isBusy() const { return busy_; }
    // Bytes held now by frames still arriving (FrameBudget), 0 before start.
    size_t arrivingFrameBytes() const { return frameBudget_ ? frameBudget_->heldBytes() : 0; }
    bool isRunning() const { return running_; }  // start() succeeded and stop() has not run
    // Why the last start() failed, for the user ("" after a success). The
    // thread that calls start().
    const std::string& startError() const { return startError_; }

    // One frame of the client protocol: header {"className","msgJson"}, the
    // message with "dataLength" = payloadLength. Null when it cannot be built.
    static std::shared_ptr<MyBuffer> packMessage(const std::string& className, const Json::Value& message,
                                                 const void* payload, int payloadLength);
    // "MsgServerInfo" as it would be sent now.
    Json::Value fillServerInfo();

private:
    // What of "MsgServerInfo" changes while the server runs; the rest is
    // fixed from start() on.
    struct ServerInfoState {
        std::string name;
        uint64_t screenSize = 0;
        bool useable = false;
        bool operator==(const ServerInfoState&) const = default;
    };
    Json::Value buildServerInfo(const ServerInfoState& state);
    // The framed "MsgServerInfo" for a new connection: built again only when
    // its state changed, as connections come in bursts with the same one.
    // Listen thread only.
    std::shared_ptr<MyBuffer> serverInfoFrame();

    void tcpListenThread();
    void onlineTestThread();
    void udpThread();
    void acceptClient(int fd, uint32_t peerAddress, uint16_t peerPort);
    // ReceivePool: runs the receive thread of the listed session `client`
    // (none when it was removed meanwhile).
    void serveConnection(uint64_t client);
    // FrameHandler: the receive threads' frames.
    bool onFrame(ClientSession& session, const ClientFrame& frame) override;
    FrameLimits limitsFor(const ClientSession& session) override;
    void onSessionClosed(ClientSession& session) override;
    void onLargeTreeFreed() override { largeTreesFreed_ = true; }
    // Wakes the keep-alive thread for a sweep now. Any thread.
    void requestSweep();
    // Asks the keep-alive thread to remove closed sessions within
    // kRemovalGatherMs: the connections that close meanwhile are removed in
    // the same sweep, for one wake of the thread. Any thread.
    void requestRemoval();
    // The keep-alive thread's wait until its next sweep.
    void waitForSweep(int64_t due);
    // One pass of the keep-alive thread at `now`: keep-alive words when due,
    // deadlines, removal of closed sessions. Returns the next time it is due.
    int64_t sweep(int64_t now);
    // Under the list lock, one pass: takes every closed session out of the
    // list, forgetting the controller's state if it was the controller.
    std::vector<std::unique_ptr<ClientSession>> removeClosedClients();
    // Keep-alive thread, no lock held: destroys each removed session (its
    // threads joined, its socket closed), then raises its removed event.
    void destroyRemoved(std::vector<std::unique_ptr<ClientSession>>& gone);
    // The keep-alive thread, no lock held: gives the allocator's free memory
    // back to the system when the hub is idle (see the definition).
    void trimWhenIdle(int64_t now, bool someRemoved);
    // Under the list lock: the handshakes' and the connections' shares by
    // ShareTable's rule (see MessageServerConfig), closing what gives way;
    // true when the new one may be accepted, false (logged) when it is
    // refused.
    bool makeRoomForNewConnection(uint32_t peerAddress);
    // The total of connections at once (maxConnections, raised to the
    // classroom limit in classroom mode).
    int connectionLimit() const;
    bool udpReplyAllowed(uint32_t sourceAddress);
    bool handleClientInfo(ClientSession& session, const Json::Value& message);
    void handleDatagram(int fd, const char* datagram, int length, uint32_t destination, int ifindex,
                        uint32_t sourceAddress, uint16_t sourcePort);
    bool recorderSenderAllowed(uint32_t sourceAddress);
    void closeSockets();
    void stopListening();

    std::thread listenThread_;
    int listenFd_ = -1;
    std::thread udpThread_;
    int udpFd_ = -1;
    std::atomic<uint32_t> boundAddress_{0};
    int boundIfindex_ = 0;
    uint32_t boundBroadcast_ = 0;
    uint16_t port_ = kMessageServerPort;
    ServerEventListener* listener_ = nullptr;
    RecorderCommand recorder_;
    MessageServerConfig config_;  // serverName is kept in serverName_
    mutable std::mutex nameLock_;
    std::string serverName_;  // guarded by nameLock_

    // The sessions' send and receive threads; declared before the list so
    // they outlive the sessions.
    ThreadReserve sessionThreads_;
    ReceivePool receiveThreads_;
    // Made by start() before any session; outlives the sessions.
    std::unique_ptr<FrameBudget> frameBudget_;
    MyMutex listLock_;  // the client-list lock
    std::vector<std::unique_ptr<ClientSession>> clients_;

    std::thread onlineThread_;
    std::atomic<int64_t> lastDisconnectAll_{0};
    std::atomic<bool> busy_{false};
    const int64_t serverId_;
    std::atomic<bool> stop_{true};
    std::atomic<bool> halt_{false};
    bool running_ = false;  // threads exist; start/stop only
    std::string startError_;  // start/stop only

    // The keep-alive thread's wake-up.
    std::mutex sweepLock_;
    std::condition_variable sweepWake_;
    bool sweepRequested_ = false;   // guarded by sweepLock_
    bool removalRequested_ = false; // guarded by sweepLock_
    // A removal was asked for and its sweep has not begun: later closes need
    // not wake the thread.
    std::atomic<bool> removalPending_{false};
    // When the keep-alive thread sweeps next at the latest (gettime; 0 before
    // its first sweep). Written under the client-list lock by the sweep, so
    // that a new connection listed after the sweep sees whether its
    // registration deadline comes before it.
    std::atomic<int64_t> sweepDueAt_{0};
    int64_t nextKeepAliveAt_ = 0;  // keep-alive thread only
    // When the allocator is trimmed again after a trim that followed
    // removals (gettime; 0: not due), the last removal, and whether one
    // came since that trim. Keep-alive thread only.
    int64_t trimAgainAt_ = 0;
    int64_t lastRemovalAt_ = 0;
    bool trimAfterRemovals_ = false;
    // A large header's tree went back to the allocator since the last trim.
    std::atomic<bool> largeTreesFreed_{false};

    // UDP reply budget (UDP thread only; made at the thread's start).
    UdpReplyLimiter udpReplies_;
    int64_t udpDropLoggedAt_ = 0;
    int64_t queryFailLoggedAt_ = 0;  // the adapters' query failed for a recorder command
    int udpDropped_ = 0;

    // The controlling client's announcement, guarded by the client-list lock
    // (width and height also read without it by the overlay).
    // A controlling client is registered (listed, with an id). Written under
    // the client-list lock, read without it: the UDP thread asks for every
    // hello it answers and must not wait for the list behind a flood.
    std::atomic<bool> controllingRegistered_{false};
    std::string controllingTag_;
    std::atomic<int> controllingWidth_{0};
    std::atomic<int> controllingHeight_{0};

    std::atomic<uint64_t> screenSize_{0};  // width << 32 | height
    // serverInfoFrame()'s last frame and the state it was built from
    // (listen thread; start() clears it before the listen thread runs).
    ServerInfoState serverInfoState_;
    std::shared_ptr<MyBuffer> serverInfoFrame_;
};
