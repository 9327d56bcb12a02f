// Discovery under a flood: many source addresses send "hello" to UDP 37372
// as fast as a hostile host would, and a phone at another address still
// gets its answers.
#include "server_harness.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFloodSources = 30;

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

    // About 10 000 hellos a second from the flood's addresses in turn.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    const auto floodBegan = std::chrono::steady_clock::now();
    std::thread flooder([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kDiscoveryPort);
        to.sin_addr.s_addr = ipv4("198.18.0.1");
        auto tick = std::chrono::steady_clock::now();
        for (unsigned n = 0; !stop; tick += std::chrono::milliseconds(1)) {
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
