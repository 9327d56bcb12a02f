// Throughput and latency of MessageServer::broadcastMessage against a plain
// loop with one sending thread per client that writes the same frames to its
// socket, in the same run. Runs the server on a veth adapter in a private
// network namespace (root); the clients sit in a second namespace at the
// other end, and register ("MsgClientInfo") as the client apps do, so the
// server keeps them. Every wait has a time limit; a case that runs out of
// time says so.
//
// Figures: frames/s and MB/s delivered (summed over clients) for 1, 10 and
// 50 clients with small messages and 512 KB payloads, and the latency of
// small messages sent every 10 ms while 512 KB frames flow to 10 clients
// (p50, p99, max and the ratios to the plain loop's).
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
#include <functional>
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
    bool timedOut = false;  // a wait ran past its limit: the figures are partial
};

struct Scenario {
    int clients;
    int payloadBytes;
    int count;
    int window;        // frames a sender may be ahead of its (slowest) receiver
    int stampEveryMs;  // > 0: a stamped small frame at this period beside the load
};

// Every wait of a case ends by this time.
Clock::time_point caseDeadline(const Scenario& s)
{
    const double megabytes = double(s.count) * s.payloadBytes * s.clients / 1e6;
    return Clock::now() + std::chrono::seconds(30 + int(megabytes / 50));
}

int64_t slowest(const std::vector<std::unique_ptr<Receiver>>& receivers)
{
    int64_t m = INT64_MAX;
    for (const auto& r : receivers)
        m = std::min<int64_t>(m, r->frames);
    return m;
}

void resetCounts(std::vector<std::unique_ptr<Receiver>>& receivers)
{
    for (auto& r : receivers) {
        r->frames = 0;
        r->bytes = 0;
        std::lock_guard<std::mutex> lock(r->latencyLock);
        r->latenciesUs.clear();
    }
}

Figures summarise(std::vector<std::unique_ptr<Receiver>>& receivers, Clock::time_point begin, bool timedOut)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    Figures f;
    f.timedOut = timedOut;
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

// One sending loop: `count` frames of the scenario through `send`, at most
// `window` frames ahead of what `received` reports, a stamped small frame
// every stampEveryMs; returns the frames sent, or -1 when time ran out.
int64_t sendLoop(const Scenario& s, Clock::time_point deadline, const std::function<int64_t()>& received,
                 const std::function<void(const std::shared_ptr<MyBuffer>&, const void*, int)>& send)
{
    std::vector<char> payload(static_cast<size_t>(s.payloadBytes), 'p');
    Json::Value message(Json::objectValue);
    message["seq"] = 1;
    auto frame = MessageServer::packMessage("com.vantrel.tq.msg.MsgBench", message, payload.data(), s.payloadBytes);
    auto nextStamp = Clock::now();
    int64_t sent = 0;
    for (int i = 0; i < s.count; ++i) {
        while (sent - received() > s.window) {
            if (Clock::now() > deadline)
                return -1;
            std::this_thread::yield();
        }
        send(frame, payload.data(), s.payloadBytes);
        ++sent;
        if (s.stampEveryMs > 0 && Clock::now() >= nextStamp) {
            int64_t stamp = nowUs();
            auto small = MessageServer::packMessage("com.vantrel.tq.msg.MsgStamp", message, &stamp, kStampBytes);
            send(small, &stamp, kStampBytes);
            ++sent;
            nextStamp += std::chrono::milliseconds(s.stampEveryMs);
        }
    }
    return sent;
}

// Waits until every receiver has `sent` frames or the deadline passed.
bool waitDelivered(std::vector<std::unique_ptr<Receiver>>& receivers, int64_t sent, Clock::time_point deadline)
{
    while (slowest(receivers) < sent) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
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

// The message server: the clients connect and register; one thread
// broadcasts, kept at most `window` frames ahead of the slowest client.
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
            return {0, 0, 0, 0, 0, true};
        }
    }
    const auto deadline = caseDeadline(s);
    std::vector<int> fds;
    for (int i = 0; i < s.clients; ++i) {
        const int fd = connectTo(ns.clientNs(), address, kMessageServerPort);
        if (fd < 0)
            continue;
        Json::Value info(Json::objectValue);
        info["uniqueId"] = "bench-" + std::to_string(i);
        info["admin"] = false;
        auto frame = MessageServer::packMessage(std::string(kMessageClassPrefix) + "MsgClientInfo", info, nullptr, 0);
        TcpSend(fd, frame->getLen(), frame->getBuffer());
        fds.push_back(fd);
    }
    auto receivers = startReceivers(fds);
    // Each client has "MsgServerInfo" and the server has registered them all.
    std::vector<uint32_t> registered;
    bool ready = false;
    while (!(ready = slowest(receivers) >= 1 && server.getClientAddresses(registered) == s.clients) &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Figures f{0, 0, 0, 0, 0, true};
    if (ready) {
        resetCounts(receivers);
        const auto begin = Clock::now();
        const int64_t sent = sendLoop(
            s, deadline, [&] { return slowest(receivers); },
            [&](const std::shared_ptr<MyBuffer>&, const void* payload, int length) {
                Json::Value message(Json::objectValue);
                message["seq"] = 1;
                server.broadcastMessage(length == kStampBytes ? "com.vantrel.tq.msg.MsgStamp"
                                                              : "com.vantrel.tq.msg.MsgBench",
                                        message, payload, length, kAllClients);
            });
        const bool delivered = sent >= 0 && waitDelivered(receivers, sent, deadline);
        f = summarise(receivers, begin, !delivered);
    }
    server.stop();
    stopReceivers(receivers);
    return f;
}

// The reference: one sending thread per client, each writing the prebuilt
// frames to its own socket, at most `window` ahead of its own client.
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
    const auto deadline = caseDeadline(s);
    const auto begin = Clock::now();
    std::atomic<bool> late{false};
    std::vector<int64_t> sent(serverFds.size(), 0);
    std::vector<std::thread> senders;
    for (size_t i = 0; i < serverFds.size(); ++i) {
        senders.emplace_back([&, i] {
            Receiver& mine = *receivers[i];
            sent[i] = sendLoop(
                s, deadline, [&mine] { return mine.frames.load(); },
                [fd = serverFds[i]](const std::shared_ptr<MyBuffer>& frame, const void*, int) {
                    TcpSend(fd, frame->getLen(), frame->getBuffer());
                });
            if (sent[i] < 0)
                late = true;
        });
    }
    for (std::thread& t : senders)
        t.join();
    // Each thread sent its own number of stamped frames.
    bool delivered = !late;
    for (size_t i = 0; i < receivers.size() && delivered; ++i)
        while (receivers[i]->frames < sent[i] && (delivered = Clock::now() <= deadline))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    Figures f = summarise(receivers, begin, !delivered);
    for (int fd : serverFds)
        shutdown(fd, SHUT_RDWR);
    stopReceivers(receivers);
    for (int fd : serverFds)
        close(fd);
    return f;
}

const char* mark(const Figures& f) { return f.timedOut ? " (timed out)" : ""; }

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
    std::printf("%-22s %12s %12s | %12s %12s %9s\n", "case", "server f/s", "server MB/s", "plain f/s", "plain MB/s",
                "ratio");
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
        std::printf("%-22s %12.0f %12.1f | %12.0f %12.1f %8.2fx%s%s\n", name, server.framesPerSecond,
                    server.megabytesPerSecond, plain.framesPerSecond, plain.megabytesPerSecond,
                    plain.framesPerSecond > 0 ? server.framesPerSecond / plain.framesPerSecond : 0.0, mark(server),
                    mark(plain));
    }
    const Scenario loaded{10, large, 600, 16, 10};
    Figures server = runServer(ns, loaded);
    Figures plain = runPlain(ns, loaded);
    std::printf("\nsmall frames (%d bytes of payload) every 10 ms under 512 KB load, 10 clients (microseconds)\n",
                kStampBytes);
    std::printf("%-10s %10s %10s %10s\n", "", "p50", "p99", "max");
    std::printf("%-10s %10.0f %10.0f %10.0f%s\n", "server", server.p50Us, server.p99Us, server.maxUs, mark(server));
    std::printf("%-10s %10.0f %10.0f %10.0f%s\n", "plain", plain.p50Us, plain.p99Us, plain.maxUs, mark(plain));
    if (plain.p50Us > 0 && plain.p99Us > 0)
        std::printf("ratio p50 %.2fx, p99 %.2fx\n", server.p50Us / plain.p50Us, server.p99Us / plain.p99Us);
    return 0;
}
