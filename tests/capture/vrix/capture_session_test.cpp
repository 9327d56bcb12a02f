// The capture library against the in-test link server: connect budget,
// delivery rules, announcement validation, link limits and the destroy paths.
#include "capture/vrix/capture_session.h"
#include "capture/vrix/link_client.h"
#include "test_link_server.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// What the host saw of one onFrame call.
struct Delivery {
    int width, height, linesize;
    bool patternOk;  // every byte of the frame holds the pattern of `seed`
    int seed;
};

// The host side: records deliveries; checks the whole frame against the
// pattern (the seed travels in the first byte: patternByte(0, seed) == seed).
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
    CaptureSession* handle = nullptr;
    bool destroyInFrame = false;

    static void onFrame(int w, int h, int ls, const void* data, void* user)
    {
        auto* host = static_cast<Host*>(user);
        const auto* p = static_cast<const uint8_t*>(data);
        const int seed = p[0];
        bool ok = true;
        for (int64_t i = 0; i < static_cast<int64_t>(h) * ls && ok; ++i)
            ok = p[i] == patternByte(i, seed);
        if (host->destroyInFrame)
            destroyCaptureSession(&host->handle);
        std::lock_guard<std::mutex> lock(host->mutex);
        host->deliveries.push_back({w, h, ls, ok, seed});
        host->changed.notify_all();
    }

    bool waitDeliveries(size_t n, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return deliveries.size() >= n; });
    }

    std::vector<Delivery> snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries;
    }
};

class CaptureSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_ = std::make_unique<TestLinkServer>(uniqueTestNames(freeLoopbackPort()));
    }
    void TearDown() override { destroyCaptureSession(&host_.handle); }

    // A connected session and its accepted link, "set-frame-rate" read.
    void connect(int frameRate = 10)
    {
        server_->listen();
        host_.handle = createCaptureSession(server_->names(), frameRate, &Host::onFrame, &host_);
        ASSERT_NE(host_.handle, nullptr);
        ASSERT_TRUE(server_->accept());
        ASSERT_FALSE(server_->readHeader().empty());
    }

    std::unique_ptr<TestLinkServer> server_;
    Host host_;
};

TEST_F(CaptureSessionTest, NothingListeningGivesNullAfterTheBudget)
{
    const auto start = Clock::now();
    EXPECT_EQ(createCaptureSession(server_->names(), 10, &Host::onFrame, &host_), nullptr);
    EXPECT_GE(elapsedMs(start), 2900);
    EXPECT_LT(elapsedMs(start), 4000);
}

TEST_F(CaptureSessionTest, ServerListeningLateIsReachedAndGetsTheStyledRate)
{
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        server_->listen();
    });
    host_.handle = createCaptureSession(server_->names(), 10, &Host::onFrame, &host_);
    late.join();
    ASSERT_NE(host_.handle, nullptr);
    ASSERT_TRUE(server_->accept());
    EXPECT_EQ(server_->readHeader(), "{\n\t\"cmd\" : \"set-frame-rate\",\n\t\"msg\" : \n\t{\n\t\t\"frameRate\" : 10\n\t}\n}");
}

TEST_F(CaptureSessionTest, DeliversValidFramesOnlyAndRemapsOnSizeChange)
{
    connect();
    ASSERT_TRUE(server_->publish(0, 0, 0, 1));  // before the first image
    ASSERT_TRUE(server_->publish(64, 32, 64 * 4 + 16, 2));
    ASSERT_TRUE(host_.waitDeliveries(1));
    ASSERT_TRUE(server_->publish(320, 200, 320 * 4, 3));  // larger: needs a new view
    ASSERT_TRUE(host_.waitDeliveries(2));

    // Announcements that would make the host read past the object, or whose
    // fields are no ints: skipped, the link stays.
    struct Bad {
        Json::Value w, h, ls;
    };
    const std::vector<Bad> bad = {
        {4096, 2161, 4096 * 4},  // one row beyond the object
        {-64, 32, 256},          // negative width
        {64, -32, 256},          // negative height
        {64, 32, -256},          // negative linesize
        {64, 32, 64 * 4 - 1},    // rows shorter than the pixels
        {"64", 32, 256},         // text
        {64, 3e9, 256},          // beyond int
        {64, 32, Json::Value(Json::arrayValue)},
        {65536, 65536, 262144},  // height x linesize beyond 32 bits
    };
    for (const Bad& b : bad)
        ASSERT_TRUE(server_->announce(b.w, b.h, b.ls));
    ASSERT_TRUE(server_->sendPacket("capture-frame-data", Json::Value("not an object")));
    ASSERT_TRUE(server_->sendPacket("other-command", Json::Value(Json::objectValue)));
    ASSERT_TRUE(server_->publish(64, 32, 64 * 4, 4));
    ASSERT_TRUE(host_.waitDeliveries(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto got = host_.snapshot();
    ASSERT_EQ(got.size(), 3u);
    const int expected[3][4] = {{64, 32, 272, 2}, {320, 200, 1280, 3}, {64, 32, 256, 4}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].width, expected[i][0]);
        EXPECT_EQ(got[i].height, expected[i][1]);
        EXPECT_EQ(got[i].linesize, expected[i][2]);
        EXPECT_EQ(got[i].seed, expected[i][3]);
        EXPECT_TRUE(got[i].patternOk) << "delivery " << i;
    }
}

TEST_F(CaptureSessionTest, ServerClosingLeavesAHandleThatDestroysPromptly)
{
    connect();
    ASSERT_TRUE(server_->publish(64, 32, 256, 5));
    ASSERT_TRUE(host_.waitDeliveries(1));
    server_->closeClient(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    destroyCaptureSession(&host_.handle);
    EXPECT_LT(elapsedMs(start), 500);
    EXPECT_EQ(host_.handle, nullptr);
    destroyCaptureSession(&host_.handle);  // a second call does nothing
    EXPECT_EQ(host_.handle, nullptr);
    destroyCaptureSession(nullptr);
}

TEST_F(CaptureSessionTest, DestroyDuringDeliveryFromTheHostThread)
{
    connect();
    std::atomic<bool> run{true};
    std::thread feeder([&] {
        for (int seed = 0; run && server_->publish(64, 32, 256, seed & 0xFF); ++seed) {
        }
    });
    ASSERT_TRUE(host_.waitDeliveries(3));
    const auto start = Clock::now();
    destroyCaptureSession(&host_.handle);
    EXPECT_LT(elapsedMs(start), 500);
    EXPECT_TRUE(server_->waitClientClosed(30000));
    run = false;
    server_->closeClient();
    feeder.join();
    for (const Delivery& d : host_.snapshot())
        EXPECT_TRUE(d.patternOk);
}

TEST_F(CaptureSessionTest, DestroyInsideOnFrameFreesTheSessionOnTheReader)
{
    connect();
    host_.destroyInFrame = true;
    ASSERT_TRUE(server_->publish(64, 32, 256, 6));
    ASSERT_TRUE(host_.waitDeliveries(1));
    EXPECT_EQ(host_.handle, nullptr);
    // The reader finished the close: the link's socket is gone.
    EXPECT_TRUE(server_->waitClientClosed(30000));
    ASSERT_TRUE(server_->publish(64, 32, 256, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(host_.snapshot().size(), 1u);
}

TEST_F(CaptureSessionTest, RefusesObjectsOpenToOthersOrOfAnotherUser)
{
    struct Case {
        bool mutexObject;  // else the frame memory
        bool foreignUid;   // else mode 0644
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.mutexObject ? "mutex" : "memory") + (c.foreignUid ? " foreign" : " 0644"));
        if (c.foreignUid && ::geteuid() != 0)
            continue;  // handing an object to another uid needs root
        TestLinkServer server(uniqueTestNames(freeLoopbackPort()));
        const std::string& name = c.mutexObject ? server.names().frameMutex : server.names().frameMemory;
        ShmError error;
        ShmObject object = ShmObject::open(name, true, 0, error);
        ASSERT_TRUE(object.valid());
        ASSERT_EQ(c.foreignUid ? ::fchown(object.fd(), 65534, 65534) : ::fchmod(object.fd(), 0644), 0);
        server.listen();
        Host host;
        host.handle = createCaptureSession(server.names(), 10, &Host::onFrame, &host);
        if (!c.mutexObject) {
            EXPECT_EQ(host.handle, nullptr);
            continue;
        }
        // Without a trusted mutex no frame is ever delivered.
        ASSERT_NE(host.handle, nullptr);
        ASSERT_TRUE(server.accept());
        ASSERT_TRUE(server.publish(64, 32, 256, 8));
        EXPECT_FALSE(host.waitDeliveries(1, 300));
        destroyCaptureSession(&host.handle);
    }
}

// Counts the link's end events (one from each thread).
struct Ended {
    std::atomic<int> count{0};
    static void callback(int event, const std::string&, const Json::Value*, const char*, int, void* user)
    {
        if (event == kLinkEventEnded)
            ++static_cast<Ended*>(user)->count;
    }
    bool waitFor(int n, int timeoutMs)
    {
        return waitUntil([&] { return count >= n; }, std::chrono::milliseconds(timeoutMs));
    }
};

// A total beyond the link's limit ends the reader at once instead of making
// it buffer up to 4 GiB; the keep-alive word before it is skipped.
TEST(LinkClientTest, TotalBeyondTheLimitEndsTheReader)
{
    for (uint32_t total : {0x1000000u, 0xFFFFFFF0u}) {
        TestLinkServer server(uniqueTestNames(freeLoopbackPort()));
        server.listen();
        Ended ended;
        LinkClient link(&Ended::callback, &ended);
        ASSERT_TRUE(link.connectLink("127.0.0.1", server.names().port));
        ASSERT_TRUE(server.accept());
        const unsigned char words[12] = {0, 0, 0, 0, static_cast<unsigned char>(total), static_cast<unsigned char>(total >> 8),
                                         static_cast<unsigned char>(total >> 16), static_cast<unsigned char>(total >> 24),
                                         0x10, 0, 0, 0};
        ASSERT_TRUE(server.sendRaw(words, sizeof words));
        std::vector<char> filler(1 << 20, 'x');
        server.sendRaw(filler.data(), filler.size());
        EXPECT_TRUE(ended.waitFor(1, 30000)) << std::hex << total;
        link.closeLink();
        EXPECT_EQ(ended.count, 2);
    }
}

// The host keeps SIGPIPE's default action: a send into a vanished server
// must fail as an error, not kill the process.
TEST(LinkClientTest, SendIntoAVanishedServerDoesNotRaiseSigpipe)
{
    std::signal(SIGPIPE, SIG_DFL);
    TestLinkServer server(uniqueTestNames(freeLoopbackPort()));
    server.listen();
    Ended ended;
    LinkClient link(&Ended::callback, &ended);
    ASSERT_TRUE(link.connectLink("127.0.0.1", server.names().port));
    ASSERT_TRUE(server.accept());
    server.closeClient(true);
    const auto start = Clock::now();
    while (ended.count < 2 && elapsedMs(start) < 30000) {
        link.sendMessage("set-frame-rate", Json::Value(Json::objectValue));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ended.count, 2);  // reader and writer both ended; we are alive
    link.closeLink();
}

}  // namespace
