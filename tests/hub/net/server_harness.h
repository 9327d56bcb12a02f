#pragma once
// Test side of the message server: scripted clients, a UDP probe and a log
// of the server's events, for tests that run the server in NetNamespaces.
#include "hub/net/message_server.h"
#include "hub/net/frame_storage.h"
#include "netns.h"

#include <json/value.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct ReceivedFrame {
    std::string className;
    Json::Value message;
    int payloadLength = 0;
    std::string payload;
};

// A client app: a TCP connection made from inside `ns`.
class TestClient {
public:
    // receiveBufferBytes > 0: SO_RCVBUF set before connecting, so the window
    // stays that small (a client that stops reading then blocks the server soon).
    // sourceAddress: the client's own address (one of the namespace's), else the system's choice.
    TestClient(int ns, const char* serverAddress, uint16_t port = kMessageServerPort, int receiveBufferBytes = 0,
               const char* sourceAddress = nullptr);
    ~TestClient();
    bool connected() const { return fd_ >= 0; }
    // The next frame other than keep-alive words within `timeoutMs`; none on
    // time-out or when the connection ended.
    std::optional<ReceivedFrame> next(int timeoutMs = 30000);
    // Keep-alive words count into keepAlives().
    int keepAlives() const { return keepAlives_; }
    // True once the server closed the connection (seen by next()).
    bool ended() const { return ended_; }
    // True when the server closed the connection within `timeoutMs` without
    // sending any frame other than keep-alive words.
    bool closedWithoutFrames(int timeoutMs);
    bool send(const std::string& className, const Json::Value& message, const void* payload = nullptr,
              int payloadLength = 0);
    bool sendClientInfo(const Json::Value& info);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    FrameStorage storage_;
    int keepAlives_ = 0;
    bool ended_ = false;
};

// Sends one datagram from inside `ns` and waits for one answer.
struct UdpAnswer {
    std::string data;
    uint32_t source = 0;  // network order
};
std::optional<UdpAnswer> udpAsk(int ns, const char* destination, const std::string& datagram, int timeoutMs,
                                bool broadcast = false);

// The kinds of server events an EventLog keeps.
enum ServerEventKind { kServerEventConnected, kServerEventRemoved, kServerEventMessage };

// Events the server raised, for waiting on them.
class EventLog : public ServerEventListener {
public:
    struct Entry {
        ClientId client;
        int type;  // ServerEventKind
        std::string className;
        std::string peer;  // dotted; connected events only
        bool controlling = false;
    };
    void onConnected(ClientId client, uint32_t peerAddress, bool controlling) override;
    void onRemoved(ClientId client, bool controlling) override;
    void onMessage(ClientId client, const ClientMessage& message) override;
    // Waits until `match` holds for some entry; returns it.
    std::optional<Entry> waitFor(const std::function<bool(const Entry&)>& match, int timeoutMs = 30000);
    // Waits until `match` holds for at least `count` entries (it is called
    // again for every entry at each change: it must keep no count itself).
    bool waitForCount(const std::function<bool(const Entry&)>& match, int count, int timeoutMs = 30000);
    int count(int type);
    // The entries of `type` so far, in order.
    std::vector<Entry> entries(int type);

private:
    void add(Entry entry);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// Starts `server` with the calling thread inside the server's namespace.
bool startIn(NetNamespaces& ns, MessageServer& server, uint32_t& address);
// Waits until the server's namespace lists `count` up adapters (within 30 s).
bool waitForServerAdapters(NetNamespaces& ns, size_t count);
