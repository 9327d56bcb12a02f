// Handshakes per second of the message server against plain loops on the
// same adapter. Runs the server on a veth adapter in a private network
// namespace (root); the client sits in a second namespace.
//
// One client at a time: connect, read "MsgServerInfo", send "MsgClientInfo"
// and wait until the server reports the client connected, then close.
// The plain loops are one thread that accepts and closes ("accept-close"),
// or accepts, writes the same prebuilt "MsgServerInfo" frame, reads one
// frame and closes ("accept-exchange-close").
//
// Usage: handshake_bench [handshakes per case, default 2000]
#include "capture/common/framed_packet.h"
#include "capture/common/tcp_io.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "netns.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t kServerAddress = ipv4("198.18.0.1");

int connectFrom(int ns, uint16_t port)
{
    int fd;
    {
        NetNamespaces::Enter inside(ns);
        fd = socket(AF_INET, SOCK_STREAM, 0);
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kServerAddress;
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads one whole frame (keep-alive words skipped); false when the
// connection ended first.
bool readFrame(int fd, std::vector<char>& buffer)
{
    for (;;) {
        unsigned char word[4];
        if (TcpRecv(fd, 4, word) != 4)
            return false;
        const uint32_t total = readFrameWord(word);
        if (total == 0)
            continue;
        buffer.resize(total);
        return TcpRecv(fd, static_cast<int>(total), buffer.data()) == static_cast<int>(total);
    }
}

std::shared_ptr<MyBuffer> clientInfoFrame(int i)
{
    Json::Value info(Json::objectValue);
    info["uniqueId"] = "bench-" + std::to_string(i);
    info["admin"] = false;
    return MessageServer::packMessage(std::string(kMessageClassPrefix) + "MsgClientInfo", info, nullptr, 0);
}

// Counts connected events.
class Connections : public ServerEventListener {
public:
    void onConnected(ClientId, uint32_t, bool) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connected_;
        changed_.notify_all();
    }
    void onRemoved(ClientId, bool) override { ++removed; }
    void onMessage(ClientId, const ClientMessage&) override {}
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return connected_ >= count; });
    }
    std::atomic<int> removed{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int connected_ = 0;
};

double runServer(NetNamespaces& ns, int count, int& removedAfter)
{
    MessageServer server;
    Connections events;
    server.setListener(&events);
    uint32_t address = 0;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        if (!server.start(address, kMessageServerPort)) {
            std::printf("server did not start: %s\n", server.startError().c_str());
            return 0;
        }
    }
    std::vector<char> buffer;
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        int fd = connectFrom(ns.clientNs(), kMessageServerPort);
        auto info = clientInfoFrame(i);
        if (fd < 0 || !readFrame(fd, buffer) || TcpSend(fd, info->getLen(), info->getBuffer()) != info->getLen()
            || !events.waitFor(i + 1)) {
            std::printf("server handshake %d failed\n", i);
            if (fd >= 0)
                close(fd);
            return 0;
        }
        close(fd);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // How far removal keeps up: sessions removed within 100 ms of the last.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    removedAfter = events.removed;
    server.stop();
    return count / seconds;
}

enum class PlainKind { acceptClose, acceptExchangeClose };

double runPlain(NetNamespaces& ns, int count, PlainKind kind)
{
    const uint16_t port = kMessageServerPort + 10;
    int listener;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        listener = socket(AF_INET, SOCK_STREAM, 0);
    }
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = kServerAddress;
    a.sin_port = htons(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, SOMAXCONN) != 0) {
        std::printf("plain listener failed\n");
        close(listener);
        return 0;
    }
    MessageServer infoSource;
    auto serverInfo = MessageServer::packMessage(std::string(kMessageClassPrefix) + "MsgServerInfo",
                                                 infoSource.fillServerInfo(), nullptr, 0);
    std::thread acceptor([&] {
        std::vector<char> buffer;
        for (int i = 0; i < count; ++i) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            if (kind == PlainKind::acceptExchangeClose) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                TcpSend(fd, serverInfo->getLen(), serverInfo->getBuffer());
                readFrame(fd, buffer);
            }
            close(fd);
        }
    });
    std::vector<char> buffer;
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
        int fd = connectFrom(ns.clientNs(), port);
        if (fd < 0)
            break;
        if (kind == PlainKind::acceptExchangeClose) {
            auto info = clientInfoFrame(i);
            readFrame(fd, buffer);
            TcpSend(fd, info->getLen(), info->getBuffer());
        }
        char byte;
        ssize_t ignored = recv(fd, &byte, 1, 0);  // the end of the connection
        (void)ignored;
        close(fd);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    acceptor.join();
    close(listener);
    return count / seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why) || !ns.addPair(0)) {
        std::printf("handshake_bench: %s\n", why.empty() ? "veth set-up failed" : why.c_str());
        return 1;
    }
    {
        NetNamespaces::Enter inside(ns.serverNs());
        for (int i = 0; i < 100 && listLocalIPv4().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int removed = 0;
    const double server = runServer(ns, count, removed);
    const double plainClose = runPlain(ns, count, PlainKind::acceptClose);
    const double plainExchange = runPlain(ns, count, PlainKind::acceptExchangeClose);
    std::printf("%-36s %12s %10s\n", "case (one client at a time)", "handshakes/s", "server/x");
    std::printf("%-36s %12.0f %10s\n", "message server", server, "");
    std::printf("%-36s %12.0f %9.2fx\n", "plain accept-close", plainClose,
                plainClose > 0 ? server / plainClose : 0.0);
    std::printf("%-36s %12.0f %9.2fx\n", "plain accept-exchange-close", plainExchange,
                plainExchange > 0 ? server / plainExchange : 0.0);
    std::printf("sessions removed 100 ms after the last of %d: %d\n", count, removed);
    return 0;
}
