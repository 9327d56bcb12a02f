// Discovery under a flood: many source addresses send "hello" to UDP 37372
// as fast as a hostile host would, and a phone at another address still
// gets its answers.
#include "server_harness.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFloodSources = 30;

// Bytes waiting in the receive queues of the UDP sockets on `port` of the
// calling thread's network namespace (/proc/net/udp's rx_queue); -1 when
// the table cannot be read.
long udpWaitingBytes(uint16_t port)
{
    std::ifstream table("/proc/thread-self/net/udp");
    if (!table)
        return -1;
    std::string line;
    std::getline(table, line);  // the heading
    long total = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues))
            continue;
        const size_t colon = local.find(':'), split = queues.find(':');
        if (colon == std::string::npos || split == std::string::npos)
            continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            total += std::stol(queues.substr(split + 1), nullptr, 16);
    }
    return total;
}

TEST(DiscoveryFlood, aPhoneIsAnsweredBesideAFloodFromManyAddresses)
{
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(ns.addPair(0));
    // The flood's addresses beside the phone's 198.18.0.2 on the same network.
    std::vector<int> flood;
    for (int i = 0; i < kFloodSources; ++i) {
        const std::string address = "198.18.0." + std::to_string(10 + i);
        ASSERT_TRUE(ns.run(ns.clientNs(), "ip addr add " + address + "/24 dev v0p"));
        NetNamespaces::Enter inside(ns.clientNs());
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = ipv4(address.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << address;
        flood.push_back(fd);
    }
    waitForServerAdapters(ns, 1);
    // Five times the rates of the field, so that the phone's ten hellos take 1.5 s.
    MessageServerConfig config;
    config.udpReplies.perSourceRate = 10;
    config.udpReplies.localRate = 2000;
    MessageServer server;
    server.setConfig(config);
    uint32_t address = 0;
    ASSERT_TRUE(startIn(ns, server, address));

    // About 10 000 hellos a second from the flood's addresses in turn, or as
    // many as the server reads: the flood waits while more than 32 KB of it
    // wait in the server's socket, so that the kernel, whose queue a loaded
    // machine's server would otherwise let overflow, never drops the
    // phone's hellos; what is judged is what the server does with them.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    const auto floodBegan = std::chrono::steady_clock::now();
    std::thread flooder([&] {
        NetNamespaces::Enter server(ns.serverNs());  // where the server's queue is seen
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kDiscoveryPort);
        to.sin_addr.s_addr = ipv4("198.18.0.1");
        auto tick = std::chrono::steady_clock::now();
        for (unsigned n = 0; !stop; tick += std::chrono::milliseconds(1)) {
            if (udpWaitingBytes(kDiscoveryPort) > 32 * 1024) {
                std::this_thread::sleep_until(tick);
                continue;
            }
            for (int i = 0; i < 10; ++i, ++n)
                if (sendto(flood[n % kFloodSources], "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 5)
                    ++sent;
            std::this_thread::sleep_until(tick);  // the flood's pace
        }
    });
    EXPECT_TRUE(waitUntil([&] { return sent >= 3000; }, std::chrono::seconds(10)));

    // The phone's pace: a hello 150 ms after the one before at the soonest,
    // each waiting for its answer as long as a loaded machine may take to
    // read it from beside the flood and reply (a later hello never comes
    // sooner to make up for it, so the phone stays within its own rate).
    int answered = 0;
    auto nextHello = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_until(nextHello);
        nextHello = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        auto answer = udpAsk(ns.clientNs(), "198.18.0.1", "hello", 5000);
        answered += answer && answer->data.find("MsgServerInfo") != std::string::npos ? 1 : 0;
    }
    stop = true;
    flooder.join();
    const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodBegan).count();
    int floodAnswers = 0;
    char data[4096];
    for (int fd : flood) {
        while (recv(fd, data, sizeof data, 0) > 0)
            ++floodAnswers;
        close(fd);
    }
    server.stop();
    EXPECT_GE(answered, 8) << "of 10 hellos";
    // The flood did reach the server: each of its addresses had its burst,
    // and no more than its rate over the flood's time.
    EXPECT_GE(floodAnswers, kFloodSources * 4);
    EXPECT_LE(floodAnswers, kFloodSources * (4 + int(10 * floodSeconds) + 1)) << "in " << floodSeconds << " s";
}

}  // namespace
