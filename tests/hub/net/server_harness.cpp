/*
 * Drives a message server from outside and records what it reports. TestClient and udpAsk create
 * their sockets inside a network namespace and talk to the server over TCP and UDP. EventLog is
 * the other side: server callbacks append entries under one mutex, and a test thread blocks on the
 * condition variable until the entries satisfy its predicate. The last two functions enter the
 * server's namespace to start it or to watch its adapters.
 */
#include "server_harness.h"

#include "capture/common/framed_packet.h"
#include "hub/net/packet_reader.h"
#include "capture/common/tcp_io.h"
#include "hub/net/local_ipv4.h"
#include "../../wait_until.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TestClient::TestClient(int ns, const char* serverAddress, uint16_t port, int receiveBufferBytes,
                       const char* sourceAddress)
{
    // A socket belongs to the namespace its thread is in when socket() runs, so this comes first.
    NetNamespaces::Enter inside(ns);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBufferBytes > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    if (sourceAddress) {
        // sin_port stays 0, so the system picks the client's port and only the address is fixed.
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = ipv4(sourceAddress);
        if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
            close(fd);
            return;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ipv4(serverAddress);
    // fd_ is set only once connected; after any failure it stays -1, which connected() reports and
    // next() checks.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        fd_ = fd;
    else
        close(fd);
}

TestClient::~TestClient()
{
    if (fd_ >= 0)
        close(fd_);
}

std::optional<ReceivedFrame> TestClient::next(int timeoutMs)
{
    ClientFrame frame;
    // One deadline covers the whole call, so keep-alives don't extend it: with 1000 ms, one
    // arriving after 400 ms leaves 600 ms for the next poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended_ && fd_ >= 0) {
        // The cast truncates toward zero, so a deadline passed by less than a millisecond gives 0,
        // not a negative value. With timeoutMs 0 a frame that is already there can thus still be
        // read.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left < 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        FrameStatus s = readClientFrame(fd_, "test", storage_, frame, nullptr);
        if (s == FrameStatus::closed) {
            ended_ = true;
            break;
        }
        if (s == FrameStatus::keepAlive) {
            ++keepAlives_;
            continue;
        }
        if (s == FrameStatus::message)
            return ReceivedFrame{frame.className, frame.message, frame.payloadLength,
                                 frame.payload ? std::string(frame.payload, size_t(frame.payloadLength)) : std::string()};
    }
    return std::nullopt;
}

bool TestClient::closedWithoutFrames(int timeoutMs)
{
    // next() returns nothing both on time-out and at the end of the connection; ended_ tells the
    // two apart.
    if (next(timeoutMs))
        return false;
    return ended_;
}

bool TestClient::send(const std::string& className, const Json::Value& message, const void* payload,
                      int payloadLength)
{
    auto frame = MessageServer::packMessage(className, message, payload, payloadLength);
    // A message that could not be packed or was sent only in part counts as failure.
    return frame && TcpSend(fd_, frame->getLen(), frame->getBuffer()) == frame->getLen();
}

bool TestClient::sendClientInfo(const Json::Value& info)
{
    return send(std::string(kMessageClassPrefix) + "MsgClientInfo", info);
}

std::optional<UdpAnswer> udpAsk(int ns, const char* destination, const std::string& datagram, int timeoutMs,
                                bool broadcast)
{
    int fd;
    {
        // Only the creation needs the namespace: the socket keeps it after the thread has left
        // this scope.
        NetNamespaces::Enter inside(ns);
        fd = socket(AF_INET, SOCK_DGRAM, 0);
    }
    int on = 1;
    if (broadcast)
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryPort);
    to.sin_addr.s_addr = ipv4(destination);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::optional<UdpAnswer> answer;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) > 0) {
        char data[4096];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // An empty datagram (n is 0) is still an answer; one longer than the buffer is cut to 4096
        // bytes.
        if (n >= 0)
            answer = UdpAnswer{std::string(data, static_cast<size_t>(n)), from.sin_addr.s_addr};
    }
    close(fd);
    return answer;
}

void EventLog::add(Entry entry)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

void EventLog::onConnected(ClientId client, uint32_t peerAddress, bool controlling)
{
    char text[INET_ADDRSTRLEN] = "";
    // inet_ntop reads the address in network order, so peerAddress must come that way.
    inet_ntop(AF_INET, &peerAddress, text, sizeof text);
    add({client, kServerEventConnected, "", text, controlling});
}

void EventLog::onRemoved(ClientId client, bool controlling)
{
    add({client, kServerEventRemoved, "", "", controlling});
}

void EventLog::onMessage(ClientId client, const ClientMessage& message)
{
    add({client, kServerEventMessage, message.className, "", false});
}

// Entries logged before the call count too, since the predicate runs before the first wait. It
// runs with mutex_ held, so `match` must not call back into this log. The earliest matching entry
// is copied out, because a later add() may move the vector's elements.
std::optional<EventLog::Entry> EventLog::waitFor(const std::function<bool(const Entry&)>& match, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Entry> found;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Entry& e : entries_)
            if (match(e)) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

bool EventLog::waitForCount(const std::function<bool(const Entry&)>& match, int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // Recounted from zero at each wake-up, so an entry seen twice is not counted twice.
        int n = 0;
        for (const Entry& e : entries_)
            n += match(e);
        return n >= count;
    });
}

int EventLog::count(int type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Entry& e : entries_)
        n += e.type == type;
    return n;
}

std::vector<EventLog::Entry> EventLog::entries(int type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry> out;
    for (const Entry& e : entries_)
        if (e.type == type)
            out.push_back(e);
    return out;
}

bool startIn(NetNamespaces& ns, MessageServer& server, uint32_t& address)
{
    NetNamespaces::Enter inside(ns.serverNs());
    // Sockets that start() opens on this thread stay in the server's namespace after the return.
    return server.start(address, kMessageServerPort);
}

bool waitForServerAdapters(NetNamespaces& ns, size_t count)
{
    NetNamespaces::Enter inside(ns.serverNs());
    // The count must match exactly: with `count` 2, a listing of 3 keeps waiting just as 1 does.
    return waitUntil([&] { return listLocalIPv4().size() == count; }, std::chrono::seconds(30));
}
