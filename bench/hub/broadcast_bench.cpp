// Throughput and latency of MessageServer::broadcastMessage against a plain
// socket loop that writes the same frames to the same number of sockets.
// Runs the server on a veth adapter in a private network namespace (root);
// the receivers sit in a second namespace at the other end.
//
// Figures: frames/s and MB/s delivered (summed over clients) for 1, 10 and
// 50 clients with small messages and 512 KB payloads, and the latency of
// small messages sent every 10 ms while 512 KB frames flow to 10 clients.
#include "capture/common/framed_packet.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "netns.h"
#include "capture/common/tcp_io.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Frames whose payload is exactly this long carry a send time stamp.
constexpr int kStampBytes = 8;

// One receiving client: reads frames, counts them, records latencies of
// stamped frames.
struct Receiver {
    int fd = -1;
    std::atomic<int64_t> frames{0};
    std::atomic<int64_t> bytes{0};
    std::mutex latencyLock;
    std::vector<int64_t> latenciesUs;
    std::thread thread;

    void run()
    {
        std::vector<char> buffer(17 * 1024 * 1024);
        unsigned char word[4];
        for (;;) {
            if (TcpRecv(fd, 4, word) != 4)
                return;
            const uint32_t total = readFrameWord(word);
            if (total == 0)
                continue;
            if (TcpRecv(fd, static_cast<int>(total), buffer.data()) != static_cast<int>(total))
                return;
            const uint32_t header = readFrameWord(buffer.data());
            if (total - 4 - header == kStampBytes) {
                int64_t sent;
                std::memcpy(&sent, buffer.data() + total - kStampBytes, sizeof sent);
                std::lock_guard<std::mutex> lock(latencyLock);
                latenciesUs.push_back(nowUs() - sent);
            }
            bytes += total + 4;
            ++frames;
        }
    }
};

int connectTo(int ns, uint32_t address, uint16_t port)
{
    int fd;
    {
        NetNamespaces::Enter inside(ns);
        fd = socket(AF_INET, SOCK_STREAM, 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

struct Figures {
    double framesPerSecond = 0;
    double megabytesPerSecond = 0;
    double p50Us = 0, p99Us = 0, maxUs = 0;
};

// The sending side under test: either the message server or a plain loop.
class Sender {
public:
    virtual ~Sender() = default;
    virtual void send(const std::shared_ptr<MyBuffer>& frame, const Json::Value& message, const void* payload,
                      int payloadLength) = 0;
};

class ServerSender : public Sender {
public:
    explicit ServerSender(MessageServer& s) : server_(s) {}
    void send(const std::shared_ptr<MyBuffer>&, const Json::Value& message, const void* payload,
              int payloadLength) override
    {
        server_.broadcastMessage("com.vantrel.tq.msg.MsgBench", message, payload, payloadLength, kAllClients);
    }

private:
    MessageServer& server_;
};

// One thread writing the (already built) frame to every socket in turn.
class PlainSender : public Sender {
public:
    explicit PlainSender(std::vector<int> fds) : fds_(std::move(fds)) {}
    void send(const std::shared_ptr<MyBuffer>& frame, const Json::Value&, const void*, int) override
    {
        for (int fd : fds_)
            TcpSend(fd, frame->getLen(), frame->getBuffer());
    }

private:
    std::vector<int> fds_;
};

int64_t slowest(const std::vector<std::unique_ptr<Receiver>>& receivers)
{
    int64_t m = INT64_MAX;
    for (const auto& r : receivers)
        m = std::min<int64_t>(m, r->frames);
    return m;
}

// Sends `count` frames of `payloadBytes`, keeping at most `window` frames
// ahead of the slowest receiver; with `stampEveryMs` > 0 also sends a
// stamped small frame at that period. Returns when all arrived.
Figures drive(Sender& sender, std::vector<std::unique_ptr<Receiver>>& receivers, int count, int payloadBytes,
              int window, int stampEveryMs)
{
    for (auto& r : receivers) {
        r->frames = 0;
        r->bytes = 0;
        r->latenciesUs.clear();
    }
    std::vector<char> payload(static_cast<size_t>(payloadBytes), 'p');
    Json::Value message(Json::objectValue);
    message["seq"] = 1;
    std::shared_ptr<MyBuffer> frame =
        MessageServer::packMessage("com.vantrel.tq.msg.MsgBench", message, payload.data(), payloadBytes);
    const auto begin = Clock::now();
    auto nextStamp = begin;
    int64_t sent = 0;
    for (int i = 0; i < count; ++i) {
        while (sent - slowest(receivers) > window)
            std::this_thread::yield();
        sender.send(frame, message, payload.data(), payloadBytes);
        ++sent;
        if (stampEveryMs > 0 && Clock::now() >= nextStamp) {
            int64_t stamp = nowUs();
            auto small = MessageServer::packMessage("com.vantrel.tq.msg.MsgStamp", message, &stamp, kStampBytes);
            sender.send(small, message, &stamp, kStampBytes);
            ++sent;
            nextStamp += std::chrono::milliseconds(stampEveryMs);
        }
    }
    while (slowest(receivers) < sent)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    Figures f;
    int64_t frames = 0, bytes = 0;
    std::vector<int64_t> latencies;
    for (auto& r : receivers) {
        frames += r->frames;
        bytes += r->bytes;
        std::lock_guard<std::mutex> lock(r->latencyLock);
        latencies.insert(latencies.end(), r->latenciesUs.begin(), r->latenciesUs.end());
    }
    f.framesPerSecond = frames / seconds;
    f.megabytesPerSecond = bytes / seconds / 1e6;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        f.p50Us = static_cast<double>(latencies[latencies.size() / 2]);
        f.p99Us = static_cast<double>(latencies[latencies.size() * 99 / 100]);
        f.maxUs = static_cast<double>(latencies.back());
    }
    return f;
}

std::vector<std::unique_ptr<Receiver>> startReceivers(const std::vector<int>& fds)
{
    std::vector<std::unique_ptr<Receiver>> out;
    for (int fd : fds) {
        auto r = std::make_unique<Receiver>();
        r->fd = fd;
        Receiver* raw = r.get();
        r->thread = std::thread([raw] { raw->run(); });
        out.push_back(std::move(r));
    }
    return out;
}

void stopReceivers(std::vector<std::unique_ptr<Receiver>>& receivers)
{
    for (auto& r : receivers)
        shutdown(r->fd, SHUT_RDWR);
    for (auto& r : receivers) {
        r->thread.join();
        close(r->fd);
    }
    receivers.clear();
}

struct Scenario {
    int clients;
    int payloadBytes;
    int count;
    int window;
    int stampEveryMs;
};

Figures runServer(NetNamespaces& ns, const Scenario& s)
{
    MessageServer server;
    MessageServerConfig config;
    config.maxConnections = 128;
    server.setConfig(config);
    uint32_t address = 0;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        if (!server.start(address, kMessageServerPort)) {
            std::printf("server did not start\n");
            return {};
        }
    }
    std::vector<int> fds;
    for (int i = 0; i < s.clients; ++i)
        fds.push_back(connectTo(ns.clientNs(), address, kMessageServerPort));
    auto receivers = startReceivers(fds);
    // Each client gets "MsgServerInfo" first.
    while (slowest(receivers) < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ServerSender sender(server);
    Figures f = drive(sender, receivers, s.count, s.payloadBytes, s.window, s.stampEveryMs);
    server.stop();
    stopReceivers(receivers);
    return f;
}

Figures runPlain(NetNamespaces& ns, const Scenario& s)
{
    int listener;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        listener = socket(AF_INET, SOCK_STREAM, 0);
    }
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipv4("198.18.0.1");
    a.sin_port = htons(kMessageServerPort + 10);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 128);
    std::vector<int> clientFds, serverFds;
    for (int i = 0; i < s.clients; ++i) {
        clientFds.push_back(connectTo(ns.clientNs(), a.sin_addr.s_addr, kMessageServerPort + 10));
        int fd = accept(listener, nullptr, nullptr);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        serverFds.push_back(fd);
    }
    close(listener);
    auto receivers = startReceivers(clientFds);
    PlainSender sender(serverFds);
    Figures f = drive(sender, receivers, s.count, s.payloadBytes, s.window, s.stampEveryMs);
    for (int fd : serverFds)
        close(fd);
    stopReceivers(receivers);
    return f;
}

}  // namespace

int main()
{
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why) || !ns.addPair(0)) {
        std::printf("broadcast_bench: %s\n", why.empty() ? "veth set-up failed" : why.c_str());
        return 1;
    }
    {
        // The veth needs a moment before it counts as up.
        NetNamespaces::Enter inside(ns.serverNs());
        for (int i = 0; i < 100 && listLocalIPv4().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("%-22s %12s %12s %10s | %12s %12s %10s\n", "case", "server f/s", "server MB/s", "", "plain f/s",
                "plain MB/s", "ratio");
    const int large = 512 * 1024;
    const Scenario throughput[] = {
        {1, 64, 200000, 2000, 0},   {10, 64, 50000, 2000, 0},  {50, 64, 10000, 2000, 0},
        {1, large, 2000, 16, 0},    {10, large, 300, 16, 0},   {50, large, 60, 16, 0},
    };
    for (const Scenario& s : throughput) {
        Figures server = runServer(ns, s);
        Figures plain = runPlain(ns, s);
        char name[64];
        std::snprintf(name, sizeof name, "%d client(s), %s", s.clients, s.payloadBytes == large ? "512 KB" : "small");
        std::printf("%-22s %12.0f %12.1f %10s | %12.0f %12.1f %9.2fx\n", name, server.framesPerSecond,
                    server.megabytesPerSecond, "", plain.framesPerSecond, plain.megabytesPerSecond,
                    plain.framesPerSecond > 0 ? server.framesPerSecond / plain.framesPerSecond : 0.0);
    }
    const Scenario loaded{10, large, 600, 16, 10};
    Figures server = runServer(ns, loaded);
    Figures plain = runPlain(ns, loaded);
    std::printf("\nsmall-message latency every 10 ms under 512 KB load, 10 clients (microseconds)\n");
    std::printf("%-10s %10s %10s %10s\n", "", "p50", "p99", "max");
    std::printf("%-10s %10.0f %10.0f %10.0f\n", "server", server.p50Us, server.p99Us, server.maxUs);
    std::printf("%-10s %10.0f %10.0f %10.0f\n", "plain", plain.p50Us, plain.p99Us, plain.maxUs);
    if (plain.p50Us > 0)
        std::printf("ratio p50 %.2fx, p99 %.2fx\n", server.p50Us / plain.p50Us,
                    plain.p99Us > 0 ? server.p99Us / plain.p99Us : 0.0);
    return 0;
}
