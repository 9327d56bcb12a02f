// The lanes of a connection's send queue: a client that stops reading loses
// live-push packets up to a key frame, the readers beside it lose nothing,
// ordinary frames pass the waiting video, and small frames pass waiting
// large ones.
#include "capture/common/sanitizer_build.h"
#include "resident_memory.h"
#include "log_capture.h"
#include "hub/net/message_server.h"
#include "netns.h"
#include "server_harness.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sys/socket.h>
#include <thread>

namespace {

// ThreadSanitizer's shadow memory grows with every byte touched, so the
// resident set says nothing about the queues under it. AddressSanitizer's
// (an eighth of what is allocated) and its allocator's caches add about
// 6.5 MB to the 1.7 MB of a plain build in the stalled-client run: still far
// below what an unbounded queue holds there (most of 19 MB).
#if defined(QV_THREAD_SANITIZER)
constexpr bool kResidentSetMeasurable = false;
#else
constexpr bool kResidentSetMeasurable = true;
#endif
#if defined(QV_ADDRESS_SANITIZER)
constexpr long kStalledGrowthLimitKb = 16 * 1024;
#else
constexpr long kStalledGrowthLimitKb = 8 * 1024;
#endif

// What one client saw of the stream: packet numbers and key flags in
// arrival order, and where the ordinary frames came among them.
struct Seen {
    std::vector<int> numbers;
    std::vector<bool> keys;
    int markerAfter = -1;  // how many packets arrived before the marker
    bool ended = false;    // "end" arrived
};

// `packets`, when given, counts the packets read so far, for the sender.
void readUntilEnd(TestClient& client, Seen& seen, int timeoutMs, std::atomic<int>* packets = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        auto f = client.next(1000);
        if (!f)
            continue;
        if (f->className == "data") {
            seen.numbers.push_back(f->message["n"].asInt());
            seen.keys.push_back(f->message["keyFrame"].asBool());
            if (packets)
                ++*packets;
        } else if (f->className == "marker") {
            seen.markerAfter = int(seen.numbers.size());
        } else if (f->className == "end") {
            seen.ended = true;
            return;
        }
    }
}

class LiveLaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!ns.create(why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(ns.addPair(0));
        waitForServerAdapters(ns, 1);
        server.setListener(&events);
        uint32_t address = 0;
        ASSERT_TRUE(startIn(ns, server, address));
    }
    // small: a receive window of a few KB, for a client that stops reading.
    std::unique_ptr<TestClient> registered(const char* id, bool small = false)
    {
        auto c = std::make_unique<TestClient>(ns.clientNs(), "198.18.0.1", kMessageServerPort, small ? 4096 : 0);
        EXPECT_TRUE(c->connected());
        EXPECT_TRUE(c->next());  // "MsgServerInfo"
        const int before = events.count(kServerEventConnected);
        Json::Value info(Json::objectValue);
        info["uniqueId"] = id;
        info["admin"] = false;
        EXPECT_TRUE(c->sendClientInfo(info));
        waitUntil([&] { return events.count(kServerEventConnected) != before; }, std::chrono::seconds(30));
        return c;
    }
    void packet(int n, bool key, const std::string& bytes)
    {
        Json::Value m(Json::objectValue);
        m["keyFrame"] = key;
        m["n"] = n;
        server.broadcastLiveFrame("data", m, bytes.data(), int(bytes.size()),
                                  key ? LiveFrameKind::keyPacket : LiveFrameKind::packet);
    }
    void ordinary(const char* className)
    {
        server.broadcastMessage(className, Json::Value(Json::objectValue), nullptr, 0, kAllClients);
    }

    LogCapture log;
    NetNamespaces ns;
    EventLog events;
    MessageServer server;  // declared last: stopped before the namespaces go
};

TEST_F(LiveLaneTest, AStalledClientResumesAtAKeyFrameWhileReadersGetEveryPacket)
{
    auto readerA = registered("A");
    auto readerB = registered("B");
    auto slow = registered("S", true);

    // A session's send thread starts with the first frame queued to it: one
    // frame to each before the memory is measured, so that the threads'
    // start-up is not counted as the queues' growth.
    ordinary("warm-up");
    for (TestClient* c : {readerA.get(), readerB.get(), slow.get()}) {
        bool warm = false;
        for (int frames = 0; frames < 10 && !warm; ++frames) {
            auto f = c->next(30000);
            ASSERT_TRUE(f) << "no warm-up frame";
            warm = f->className == "warm-up";
        }
        ASSERT_TRUE(warm);
    }

    Seen seenA, seenB, seenSlow;
    std::atomic<int> tookA{0}, tookB{0};
    std::thread a([&] { readUntilEnd(*readerA, seenA, 180000, &tookA); });
    std::thread b([&] { readUntilEnd(*readerB, seenB, 180000, &tookB); });

    // 600 packets of 32 KiB, a key frame every 30th: 19 MB, far past what
    // the kernel holds for the stalled client and past 1 MiB of queue. They
    // go at the readers' pace: a packet waits until both readers have read
    // all but 8 of those before it (a quarter of the queue's bound), so that
    // a loaded machine that runs a reader late never makes the server drop
    // for it.
    const std::string bytes(32 * 1024, 'v');
    constexpr int kPackets = 600, kKeyEvery = 30, kAhead = 8;
    const long before = residentKb();
    long peak = before;
    for (int n = 0; n < kPackets; ++n) {
        if (!waitUntil([&] { return std::min(tookA.load(), tookB.load()) >= n - kAhead; }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the readers stopped at " << tookA << " and " << tookB << " packets";
            break;  // the end below still ends their threads
        }
        packet(n, n % kKeyEvery == 0, bytes);
        peak = std::max(peak, residentKb());
    }
    // An ordinary frame passes the packets waiting for the stalled client;
    // the stream's own frames keep their place behind them.
    ordinary("marker");
    server.broadcastLiveFrame("end", Json::Value(Json::objectValue), nullptr, 0, LiveFrameKind::control);
    a.join();
    b.join();
    readUntilEnd(*slow, seenSlow, 30000);

    EXPECT_NE(log.text().find("behind: "), std::string::npos) << log.text();
    for (const Seen* s : {&seenA, &seenB}) {
        ASSERT_TRUE(s->ended) << s->numbers.size() << " packets, the last " << (s->numbers.empty() ? -1 : s->numbers.back());
        ASSERT_EQ(s->numbers.size(), size_t(kPackets));
        for (int n = 0; n < kPackets; ++n)
            ASSERT_EQ(s->numbers[size_t(n)], n);
    }

    ASSERT_TRUE(seenSlow.ended);
    ASSERT_FALSE(seenSlow.numbers.empty());
    // Packet 0 as a rule; on a loaded machine its send thread may come only
    // after its bound filled, and then what it gets begins at a later key.
    EXPECT_TRUE(seenSlow.keys.front()) << "it begins at packet " << seenSlow.numbers.front();
    EXPECT_LT(seenSlow.numbers.size(), size_t(kPackets)) << "nothing was dropped";
    int gaps = 0;
    for (size_t i = 1; i < seenSlow.numbers.size(); ++i) {
        ASSERT_GT(seenSlow.numbers[i], seenSlow.numbers[i - 1]) << "out of order at " << i;
        if (seenSlow.numbers[i] != seenSlow.numbers[i - 1] + 1) {
            ++gaps;
            EXPECT_TRUE(seenSlow.keys[i]) << "packet " << seenSlow.numbers[i] << " follows a gap";
        }
    }
    EXPECT_GT(gaps, 0);
    ASSERT_GE(seenSlow.markerAfter, 0);
    EXPECT_LT(size_t(seenSlow.markerAfter), seenSlow.numbers.size()) << "the marker waited for the video";
    EXPECT_EQ(seenSlow.numbers.back(), kPackets - 1);
    // Without the bound the stalled client would hold most of 19 MB.
    if (kResidentSetMeasurable) {
        EXPECT_LT(peak - before, kStalledGrowthLimitKb) << "resident set grew by " << (peak - before) << " KB";
    }
}

TEST_F(LiveLaneTest, ControlFramesOfTheStreamAreNeverDroppedAndKeepTheirPlace)
{
    auto slow = registered("S", true);
    const std::string bytes(64 * 1024, 'v');
    auto control = [&](const char* className) {
        server.broadcastLiveFrame(className, Json::Value(Json::objectValue), nullptr, 0, LiveFrameKind::control);
    };
    control("open");
    for (int n = 0; n < 200; ++n) {  // 13 MB, no key frame after the first
        packet(n, n == 0, bytes);
        if (n == 150)
            control("close");
    }
    control("end");

    std::vector<std::string> controls;
    int lastNumber = -1;
    int dataBeforeOpen = 0;
    for (int i = 0; i < 1000; ++i) {
        auto f = slow->next(5000);
        ASSERT_TRUE(f);
        if (f->className == "data") {
            ASSERT_GT(f->message["n"].asInt(), lastNumber);
            lastNumber = f->message["n"].asInt();
            dataBeforeOpen += controls.empty();
            continue;
        }
        controls.push_back(f->className);
        if (f->className == "close") {
            EXPECT_LE(lastNumber, 150);
        }
        if (f->className == "end")
            break;
    }
    EXPECT_EQ(dataBeforeOpen, 0);
    EXPECT_LT(lastNumber, 199) << "nothing was dropped";
    const std::vector<std::string> expected = {"open", "close", "end"};
    EXPECT_EQ(controls, expected);
}

TEST_F(LiveLaneTest, SmallFramesPassQueuedLargeOnesAndEachClassKeepsItsOrder)
{
    auto slow = registered("S", true);
    // The first large frame blocks on the client's small window; the rest
    // wait in the queue while the small ones arrive behind them.
    const std::string bytes(512 * 1024, 'b');
    constexpr int kLarge = 6;
    auto send = [&](const char* className, int n, bool large) {
        Json::Value m(Json::objectValue);
        m["n"] = n;
        server.broadcastMessage(className, m, large ? bytes.data() : nullptr, large ? int(bytes.size()) : 0,
                                kAllClients);
    };
    for (int n = 0; n < kLarge; ++n)
        send("big", n, true);
    send("pointer", 0, false);
    send("big", kLarge, false);  // small, but its class has large frames waiting
    send("pointer", 1, false);

    std::vector<std::pair<std::string, int>> order;
    while (order.size() < size_t(kLarge + 3)) {
        auto f = slow->next(10000);
        ASSERT_TRUE(f) << order.size() << " frames arrived";
        if (f->className == "big" && f->message["n"].asInt() < kLarge) {
            ASSERT_EQ(f->payloadLength, int(bytes.size()));
            ASSERT_EQ(f->payload, bytes);  // whole, never interleaved with another frame
        }
        order.emplace_back(f->className, f->message["n"].asInt());
    }
    std::vector<int> big, pointer;
    size_t firstPointerAt = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
        (order[i].first == "big" ? big : pointer).push_back(order[i].second);
        if (order[i].first == "pointer" && firstPointerAt == order.size())
            firstPointerAt = i;
    }
    EXPECT_EQ(big, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pointer, (std::vector<int>{0, 1}));
    // At most the frame being written (and one the send thread had taken).
    EXPECT_LE(firstPointerAt, 2u) << "the small frame waited for the queued large ones";
}

}  // namespace
