// Resident memory of the message server while many clients each send a
// nearly full frame, and after they leave. Runs the server with its default
// limits on a veth adapter in a private network namespace (root); the
// clients sit in a second namespace, spread over 8 addresses (one address
// may hold 32 connections and 32 MiB of arriving frames).
//
// Each round: the clients register, each sends 15 MiB of a 16 MiB frame and
// holds it there; then they finish their frames, every frame is dispatched,
// and the clients close. Printed per round: the peak resident set over idle
// while the frames are held, what they had sent, and the resident set over
// idle 1 s and 10 s after the clients left, and once the session threads
// beyond the spares have exited after their idle limit (the server then
// trims the allocator again).
//
// Usage: frame_memory_bench [clients, default 64] [rounds, default 3]
#include "capture/common/framed_packet.h"
#include "resident_memory.h"
#include "capture/common/tcp_io.h"
#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "netns.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Events : public ServerEventListener {
public:
    void onConnected(ClientId, uint32_t, bool) override { bump(connected); }
    void onRemoved(ClientId, bool) override { bump(removed); }
    void onMessage(ClientId, const ClientMessage&) override { bump(messages); }
    bool waitFor(const int& counter, int count, int seconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return counter >= count; });
    }
    int count(const int& counter)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return counter;
    }
    int connected = 0, removed = 0, messages = 0;  // mutex_

private:
    void bump(int& counter)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counter;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
};

constexpr int kClientAddresses = 8;

std::string clientAddress(int i) { return "198.18.0." + std::to_string(10 + i % kClientAddresses); }

int connectFrom(int ns, const std::string& source)
{
    int fd;
    {
        NetNamespaces::Enter inside(ns);
        fd = socket(AF_INET, SOCK_STREAM, 0);
    }
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = ipv4(source.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipv4("198.18.0.1");
    a.sin_port = htons(kMessageServerPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The clients' frames keep arriving at the server unread; nothing here reads
// what the server sends but the kernel's buffers take its keep-alive words.
bool round(NetNamespaces& ns, MessageServer& server, Events& events, int clients, const std::string& frame,
           size_t firstPart, int roundNumber)
{
    std::vector<int> fds;
    const int connectedBefore = events.count(events.connected);
    for (int i = 0; i < clients; ++i) {
        int fd = connectFrom(ns.clientNs(), clientAddress(i));
        Json::Value info(Json::objectValue);
        info["uniqueId"] = "r" + std::to_string(roundNumber) + "-" + std::to_string(i);
        info["admin"] = false;
        auto f = MessageServer::packMessage(std::string(kMessageClassPrefix) + "MsgClientInfo", info, nullptr, 0);
        if (fd < 0 || TcpSend(fd, f->getLen(), f->getBuffer()) != f->getLen()) {
            std::printf("client %d could not connect\n", i);
            return false;
        }
        fds.push_back(fd);
    }
    if (!events.waitFor(events.connected, connectedBefore + clients, 10)) {
        std::printf("the clients did not all register\n");
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long idle = residentKb();
    std::atomic<bool> finish{false};
    std::vector<std::thread> senders;
    for (int fd : fds)
        senders.emplace_back([&, fd] {
            TcpSend(fd, static_cast<int>(firstPart), frame.data());
            while (!finish)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            TcpSend(fd, static_cast<int>(frame.size() - firstPart), frame.data() + firstPart);
        });
    long peak = 0;
    const auto holdUntil = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < holdUntil) {
        peak = std::max(peak, residentKb() - idle);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const size_t arriving = server.arrivingFrameBytes();
    const int messagesBefore = events.count(events.messages);
    finish = true;
    for (auto& t : senders)
        t.join();
    const bool all = events.waitFor(events.messages, messagesBefore + clients, 60);
    const int removedBefore = events.count(events.removed);
    for (int fd : fds)
        close(fd);
    events.waitFor(events.removed, removedBefore + clients, 10);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after1 = residentKb() - idle;
    std::this_thread::sleep_for(std::chrono::seconds(9));
    const long after10 = residentKb() - idle;
    const auto idleLimit = std::max(ThreadReserve::kParkedIdleLimit, ReceivePool::kParkedIdleLimit);
    std::this_thread::sleep_for(idleLimit + std::chrono::seconds(5) - std::chrono::seconds(10));
    const long afterThreads = residentKb() - idle;
    std::printf("round %d: %d clients sent %zu MiB; held at once %zu MiB; peak %ld MB over idle (%ld MB); "
                "all frames dispatched: %s; after 1 s %ld MB, after 10 s %ld MB, after %lld s (the idle threads "
                "gone) %ld MB over idle\n",
                roundNumber, clients, (firstPart >> 20) * size_t(clients), arriving >> 20, peak / 1024,
                idle / 1024, all ? "yes" : "NO", after1 / 1024, after10 / 1024,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(idleLimit).count() + 5),
                afterThreads / 1024);
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::atoi(argv[1]) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why) || !ns.addPair(0)) {
        std::printf("frame_memory_bench: %s\n", why.empty() ? "veth set-up failed" : why.c_str());
        return 1;
    }
    for (int i = 0; i < kClientAddresses; ++i)
        if (!ns.run(ns.clientNs(), "ip addr add " + clientAddress(i) + "/24 dev v0p")) {
            std::printf("frame_memory_bench: cannot add the client address %s\n", clientAddress(i).c_str());
            return 1;
        }
    {
        NetNamespaces::Enter inside(ns.serverNs());
        for (int i = 0; i < 100 && listLocalIPv4().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const uint32_t total = (16u << 20) - 1;
    const std::string header = std::string(R"({"className":")") + kMessageClassPrefix + R"(MsgPhoto","msgJson":"{}"})";
    std::string frame(8, '\0');
    writeFrameWord(frame.data(), total);
    writeFrameWord(frame.data() + 4, static_cast<uint32_t>(header.size()));
    frame += header;
    frame.resize(size_t(total) + 4, 'p');

    MessageServer server;
    Events events;
    server.setListener(&events);
    uint32_t address = 0;
    {
        NetNamespaces::Enter inside(ns.serverNs());
        if (!server.start(address, kMessageServerPort)) {
            std::printf("server did not start: %s\n", server.startError().c_str());
            return 1;
        }
    }
    for (int r = 1; r <= rounds; ++r)
        if (!round(ns, server, events, clients, frame, 15u << 20, r))
            return 1;
    server.stop();
    return 0;
}
