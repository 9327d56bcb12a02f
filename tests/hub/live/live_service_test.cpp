// The live-stream service on loopback with a scripted encoder: the frames'
// bytes, what a viewer gets and in which order, the viewer's frame limits,
// the consumer following the viewers, admission, a viewer that stops
// reading, and viewers churning while the encoder calls back.
#include "fake_encoder.h"
#include "../net/resident_memory.h"
#include "hub/live/live_frame.h"
#include "hub/live/live_queues.h"
#include "hub/live/live_service.h"
#include "hub/net/rate_window.h"
#include "live_viewer.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The bytes on their way to `viewer` that the kernel holds: those waiting at
// the viewer and those the service's end of the connection (found in this
// process by its port and the viewer's) has not sent. While the figure
// stays put the service's writes to the viewer take nothing. -1 when the
// service's end is not found.
int64_t bytesHeldFor(const LiveViewer& viewer, uint16_t servicePort)
{
    sockaddr_in own{};
    socklen_t length = sizeof own;
    int waiting = 0;
    if (::getsockname(viewer.fd(), reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
        ::ioctl(viewer.fd(), FIONREAD, &waiting) != 0)
        return -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (fd == viewer.fd() || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != servicePort ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            peer.sin_port != own.sin_port || peer.sin_addr.s_addr != own.sin_addr.s_addr)
            continue;
        int unsent = 0;
        return ::ioctl(fd, SIOCOUTQ, &unsent) == 0 ? int64_t(waiting) + unsent : -1;
    }
    return -1;
}

std::string bytesOf(const std::shared_ptr<MyBuffer>& b) { return std::string(b->getBuffer(), size_t(b->getLen())); }

std::string word(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char((v >> (8 * i)) & 0xFF);
    return s;
}

std::string frameBytes(const std::string& header, const std::string& payload)
{
    return word(uint32_t(4 + header.size() + payload.size())) + word(uint32_t(header.size())) + header + payload;
}

TEST(LiveFrame, GoldenBytes)
{
    Json::Value key(Json::objectValue);
    key["keyFrame"] = true;
    EXPECT_EQ(bytesOf(packLiveFrame(kLiveData, key, "\x00\x00\x00\x01\x65", 5)),
              frameBytes("{\"className\":\"com.vantrel.tq.msg.MsgLiveData\",\"dataLength\":5,"
                         "\"msgJson\":\"{\\\"keyFrame\\\":true}\\n\"}\n",
                         std::string("\x00\x00\x00\x01\x65", 5)));
    EXPECT_EQ(bytesOf(packLiveFrame(kLiveClose, Json::Value(), nullptr, 0)),
              frameBytes("{\"className\":\"com.vantrel.tq.msg.MsgLiveClose\",\"dataLength\":0,"
                         "\"msgJson\":\"null\\n\"}\n",
                         ""));
    Json::Value open(Json::objectValue);
    open["width"] = 1366;
    open["height"] = 768;
    open["frameRate"] = 20;
    open["bitrate"] = 1024000;
    EXPECT_EQ(bytesOf(packLiveFrame(kLiveOpen, open, nullptr, 0)),
              frameBytes("{\"className\":\"com.vantrel.tq.msg.MsgLiveOpen\",\"dataLength\":0,"
                         "\"msgJson\":\"{\\\"bitrate\\\":1024000,\\\"frameRate\\\":20,\\\"height\\\":768,"
                         "\\\"width\\\":1366}\\n\"}\n",
                         ""));
}

// Each case is fed whole and then one byte at a time: the scanner must not
// depend on how the bytes arrive.
// The encoder's hand-over while the I/O side takes nothing: bounded, at most
// one wake in flight, the stream goes on from a key frame, end marks kept.
TEST(PacketHandover, AStalledTakerDropsToTheNextKeyFrame)
{
    PacketHandover handover(100 * 1024);
    auto packet = [](int n) {
        auto b = std::make_shared<MyBuffer>(10 * 1024, nullptr);
        b->setLen(10 * 1024);
        b->getBuffer()[0] = char(n);
        return b;
    };
    int wakes = 0;
    constexpr int kPackets = 90;
    for (int n = 0; n < kPackets; ++n) {
        if (n == 50)
            wakes += handover.put({1, nullptr, false});  // the end of a stream is never dropped
        wakes += handover.put({1, packet(n), n % 40 == 0});
    }
    EXPECT_EQ(wakes, 1);
    std::vector<PacketHandover::Item> taken;
    const int dropped = handover.takeAll(taken);
    ASSERT_FALSE(taken.empty());
    EXPECT_LE(taken.size(), 11u);
    // What is left starts at the newest key frame (80) and runs on in order.
    std::vector<int> numbers;
    int ends = 0;
    for (const auto& item : taken) {
        if (item.frame)
            numbers.push_back(item.frame->getBuffer()[0]);
        else
            ++ends;
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(dropped + int(numbers.size()), kPackets);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 80);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
    EXPECT_TRUE(handover.put({1, packet(kPackets), false}));  // taken: the next put wakes again
}

TEST(LiveFrame, ViewerBytesAreParsedAndDroppedAsTheyArrive)
{
    const std::string good = frameBytes("{\"className\":\"x\",\"msgJson\":\"{}\"}", std::string(5000, 'p'));
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
        int64_t frames;  // taken when accepted
    };
    const Case cases[] = {
        {"three bytes", std::string("\x01\x00\x00", 3), true, 0},
        {"keep-alive word", word(0), true, 1},
        {"total only", word(10), true, 0},
        {"total 0x1000000", word(0x1000000) + word(0), false, 0},
        {"total 0xFFFFFF, header only so far", word(0xFFFFFF) + word(16) + "{\"msgJson\":\"{}\"}", true, 0},
        {"total 3", word(3) + word(0), false, 0},
        {"header past the frame", word(10) + word(7), false, 0},
        {"negative header length", word(10) + word(0xFFFFFFFF), false, 0},
        {"header above 64 KiB", word(0x20000) + word(0x10001), false, 0},
        {"half a frame", good.substr(0, good.size() / 2), true, 0},
        {"a whole frame, a keep-alive, a frame", good + word(0) + good, true, 3},
        {"header not JSON", frameBytes("{nope", ""), false, 0},
        {"msgJson not JSON", frameBytes("{\"msgJson\":\"{nope\"}", ""), false, 0},
    };
    for (const Case& c : cases) {
        LiveInboundScanner whole;
        EXPECT_EQ(whole.feed(c.bytes.data(), c.bytes.size()), c.accepted) << c.what;
        LiveInboundScanner bytewise;
        bool accepted = true;
        for (size_t i = 0; i < c.bytes.size() && accepted; ++i)
            accepted = bytewise.feed(c.bytes.data() + i, 1);
        EXPECT_EQ(accepted, c.accepted) << c.what << " (byte by byte)";
        if (c.accepted) {
            EXPECT_EQ(whole.framesTaken(), c.frames) << c.what;
            EXPECT_EQ(bytewise.framesTaken(), c.frames) << c.what;
        }
    }
    // Payload bytes are never kept, only the header of the frame in progress.
    LiveInboundScanner s;
    const std::string large = frameBytes("{\"msgJson\":\"{}\"}", std::string(1u << 20, 'p'));
    ASSERT_TRUE(s.feed(large.data(), large.size() - 1));
    EXPECT_EQ(s.keptBytes(), 0u);
    EXPECT_EQ(s.framesTaken(), 0);
    ASSERT_TRUE(s.feed(large.data() + large.size() - 1, 1));
    EXPECT_EQ(s.framesTaken(), 1);
}

class LiveServiceTest : public ::testing::Test {
protected:
    void startService(LiveServiceOptions options = {})
    {
        options.port = 0;
        options.bindAddress = htonl(INADDR_LOOPBACK);
        service_ = std::make_unique<LiveService>(encoder_, options);
        ASSERT_TRUE(service_->start());
    }
    void connect(LiveViewer& v) { ASSERT_TRUE(v.connectTo("127.0.0.1", service_->port())); }
    void TearDown() override
    {
        if (service_)
            service_->stop();
    }
    FakeEncoder encoder_;
    std::unique_ptr<LiveService> service_;
};

TEST_F(LiveServiceTest, ViewersGetTheOpenThenAKeyFrameAndShareLaterKeyFrames)
{
    startService();
    LiveViewer first, second;
    connect(first);
    LiveFrame f;
    ASSERT_TRUE(first.next(f));
    EXPECT_EQ(f.className, "MsgLiveOpen");
    EXPECT_EQ(f.message["width"].asInt(), 640);
    EXPECT_EQ(f.header["dataLength"].asInt(), 0);
    ASSERT_TRUE(first.next(f));
    EXPECT_EQ(f.className, "MsgLiveData");
    EXPECT_TRUE(f.message["keyFrame"].asBool());
    EXPECT_EQ(f.payload.size(), 64u);
    EXPECT_EQ(f.header["dataLength"].asInt(), 64);

    // A second viewer: its own open, a key frame first, and the first viewer
    // gets a key frame in its flow too (the second one's request).
    connect(second);
    ASSERT_TRUE(second.next(f));
    EXPECT_EQ(f.className, "MsgLiveOpen");
    ASSERT_TRUE(second.next(f));
    EXPECT_TRUE(f.message["keyFrame"].asBool());
    bool firstSawKey = false;
    for (int i = 0; i < 30 && !firstSawKey; ++i) {
        ASSERT_TRUE(first.nextData(f));
        firstSawKey = f.message["keyFrame"].asBool();
    }
    EXPECT_TRUE(firstSawKey);
    EXPECT_EQ(encoder_.adds.load(), 1);
}

// What viewers send: a viewer that only listens, or sends keep-alive words
// and whole frames (one in two pieces), stays; one whose frame stops midway
// is closed at its deadline; one that sends a total past the limit at once.
TEST_F(LiveServiceTest, AViewerIsClosedForAStalledOrOversizedFrameNeverForSilence)
{
    LiveServiceOptions options;
    options.partialFrameTimeoutMs = 300;
    startService(options);
    LiveViewer silent, talker, stalled, oversized;
    for (LiveViewer* v : {&silent, &talker, &stalled, &oversized})
        connect(*v);
    LiveFrame f;
    ASSERT_TRUE(talker.next(f));
    const std::string frame = frameBytes("{\"className\":\"x\",\"msgJson\":\"{}\"}", "payload");
    ASSERT_TRUE(talker.sendBytes(word(0)));
    ASSERT_TRUE(talker.sendBytes(frame.substr(0, 11)));
    ASSERT_TRUE(stalled.sendBytes(frame.substr(0, 11)));
    ASSERT_TRUE(oversized.sendBytes(word(0x1000000) + word(0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a pause within the frame, below its deadline
    ASSERT_TRUE(talker.sendBytes(frame.substr(11)));

    EXPECT_TRUE(oversized.closedByServer());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(stalled.closedByServer());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100)) << "not before its deadline";
    EXPECT_TRUE(waitUntil([&] { return service_->viewerCount() == 2; }, 30s));
    EXPECT_TRUE(silent.nextData(f));
    EXPECT_TRUE(talker.nextData(f));
    EXPECT_EQ(service_->viewerCount(), 2);
}

TEST_F(LiveServiceTest, TheConsumerFollowsTheViewers)
{
    startService();
    {
        LiveViewer v;
        connect(v);
        LiveFrame f;
        ASSERT_TRUE(v.nextData(f));
        EXPECT_EQ(encoder_.consumerCount(), 1u);
    }
    EXPECT_TRUE(waitUntil([&] { return encoder_.consumerCount() == 0 && !encoder_.running(); }, 30s));
    EXPECT_EQ(encoder_.removes.load(), 1);
    LiveViewer again;
    connect(again);
    LiveFrame f;
    ASSERT_TRUE(again.next(f));
    EXPECT_EQ(f.className, "MsgLiveOpen");
    EXPECT_TRUE(again.nextData(f));
    EXPECT_EQ(encoder_.adds.load(), 2);
}

TEST_F(LiveServiceTest, AClosedEncoderSendsTheCloseAndTheNextViewerStartsAgain)
{
    startService();
    LiveViewer first;
    connect(first);
    LiveFrame f;
    ASSERT_TRUE(first.nextData(f));
    encoder_.closeAll();
    bool closed = false;
    while (!closed && first.next(f, 1000))
        closed = f.className == "MsgLiveClose";
    ASSERT_TRUE(closed);
    EXPECT_TRUE(f.message.isNull());

    LiveViewer second;
    connect(second);
    ASSERT_TRUE(second.next(f));
    EXPECT_EQ(f.className, "MsgLiveOpen");
    EXPECT_TRUE(second.nextData(f));
    ASSERT_TRUE(first.next(f));  // the first viewer is opened anew
    EXPECT_EQ(f.className, "MsgLiveOpen");
    EXPECT_TRUE(first.nextData(f));
    EXPECT_TRUE(f.message["keyFrame"].asBool());
}

TEST_F(LiveServiceTest, AViewerFromAnAddressWithoutARegisteredClientGetsNothing)
{
    LiveServiceOptions options;
    options.admit = [](uint32_t) { return false; };
    startService(options);
    LiveViewer v;
    connect(v);
    EXPECT_EQ(v.drain(300), 0u);
    EXPECT_TRUE(v.closedByServer(500));
    EXPECT_EQ(encoder_.adds.load(), 0);
}

// Past its address's share a newcomer is refused; at the total a newcomer
// from an address holding fewer than the most represented one is admitted
// and one of that address's viewers goes (which one: ShareTable's tests),
// else it is refused.
TEST_F(LiveServiceTest, ViewersAreCappedPerAddressAndTheMostRepresentedAddressGivesWayAtTheTotal)
{
    LiveServiceOptions options;
    options.maxViewers = 4;
    options.maxViewersPerAddress = 3;
    startService(options);
    LiveFrame f;
    struct Try {
        const char* source;
        bool watches;
    };
    const Try tries[] = {
        {"127.0.0.1", true}, {"127.0.0.1", true}, {"127.0.0.1", true},
        {"127.0.0.1", false},  // the address's share
        {"127.0.0.2", true},   // the total reached
        {"127.0.0.3", true},   // 127.0.0.1 holds 3: one of them goes
        {"127.0.0.3", true},   // 127.0.0.1 holds 2, one more than 127.0.0.3: one more goes
        {"127.0.0.3", false},  // 127.0.0.3 is the most represented now
        {"127.0.0.4", true},   // 127.0.0.3 holds 2: one of them goes
    };
    std::vector<std::unique_ptr<LiveViewer>> viewers;
    int watching = 0;
    for (const Try& t : tries) {
        SCOPED_TRACE(std::string(t.source) + " try " + std::to_string(viewers.size()));
        watching += t.watches;
        viewers.push_back(std::make_unique<LiveViewer>());
        ASSERT_TRUE(viewers.back()->connectTo("127.0.0.1", service_->port(), 0, t.source));
        if (t.watches) {
            ASSERT_TRUE(viewers.back()->next(f));
            EXPECT_EQ(f.className, "MsgLiveOpen");
        } else {
            EXPECT_TRUE(viewers.back()->closedByServer());
        }
        EXPECT_TRUE(waitUntil([&] { return service_->viewerCount() == std::min(4, watching); }, 30s));
    }
    EXPECT_EQ(service_->viewerCount(), 4);
    // The phone alone at 127.0.0.2 was never the one to go.
    EXPECT_FALSE(viewers[4]->closedByServer(500));
}

// Viewers that each hold 15 MiB of a 16 MiB frame cost the service next to
// nothing: what they send is dropped as it arrives.
TEST_F(LiveServiceTest, ViewersHoldingPartialFramesCostNextToNothing)
{
    // What they hold is measured, not how long: a held frame trickles, and
    // would end after the window; and each viewer is silent while the others
    // send, which on a loaded machine takes longer than a stalled frame's
    // deadline.
    LiveServiceOptions options;
    options.progressWindowMs = 600000;
    options.partialFrameTimeoutMs = 600000;
    startService(options);
    constexpr int kViewers = 40;
    const std::string header = "{\"msgJson\":\"{}\"}";
    const uint32_t total = 16u * 1024u * 1024u - 1;
    const std::string start = word(total) + word(uint32_t(header.size())) + header;
    const std::string part(15u << 20, 'p');
    std::vector<std::unique_ptr<LiveViewer>> viewers;
    LiveFrame f;
    for (int i = 0; i < kViewers; ++i) {
        viewers.push_back(std::make_unique<LiveViewer>());
        const std::string source = "127.0.0." + std::to_string(1 + i % 4);  // within each address's share
        ASSERT_TRUE(viewers.back()->connectTo("127.0.0.1", service_->port(), 0, source.c_str()));
        ASSERT_TRUE(viewers.back()->next(f));
    }
    const long idle = residentKb();
    for (auto& v : viewers)
        ASSERT_TRUE(v->sendBytes(start) && v->sendBytes(part));
    EXPECT_EQ(service_->viewerCount(), kViewers);
    const long grown = residentKb() - idle;
    EXPECT_LT(grown, 40 * 1024) << "kB over idle for " << kViewers << " viewers holding 15 MiB each";
    std::printf("%d viewers holding 15 MiB each: %ld kB over idle\n", kViewers, grown);
}

TEST_F(LiveServiceTest, AViewerThatStopsReadingIsBoundedAndResumesAtAKeyFrame)
{
    LiveServiceOptions options;
    options.viewerQueueLimitBytes = 256 * 1024;
    encoder_.packetBytes = 16 * 1024;  // 8 MB/s: more than the kernel's buffers hold
    // From the reader's first packet on, the stream goes at the reader's
    // pace: never more than 8 packets (half its queue's bound) past what the
    // reader took, so that a loaded machine that runs the reader late never
    // makes the service drop for it, while the slow one, reading nothing,
    // falls ever further behind. Free again once the reader stops.
    startService(options);
    LiveViewer slow, reader;
    connect(slow);
    connect(reader);
    LiveFrame f;
    ASSERT_TRUE(slow.next(f));
    // The reader gets every packet in order while the slow one reads nothing,
    // until more went by than the slow one's queue and socket buffers hold
    // and some were dropped for it.
    auto sequenceOf = [](const LiveFrame& frame) {
        int64_t sequence = 0;
        std::memcpy(&sequence, frame.payload.data() + 1, sizeof sequence);
        return sequence;
    };
    int64_t readerPackets = 0, lastSequence = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until && (readerPackets <= 300 || service_->droppedFrames() == 0) &&
           reader.nextData(f, 10000)) {
        int64_t sequence = sequenceOf(f);
        if (lastSequence >= 0) {
            ASSERT_EQ(sequence, lastSequence + 1);
        }
        lastSequence = sequence;
        ++readerPackets;
        encoder_.limitTo(sequence + 1 + 8);
    }
    encoder_.unlimit();
    EXPECT_GT(readerPackets, 300);
    EXPECT_EQ(service_->viewerCount(), 2);
    EXPECT_GT(service_->droppedFrames(), 0);
    // The slow one, reading again: after every gap comes a key frame.
    int gaps = 0;
    lastSequence = -1;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(slow.nextData(f));
        int64_t sequence = sequenceOf(f);
        if (lastSequence >= 0 && sequence != lastSequence + 1) {
            ++gaps;
            EXPECT_TRUE(f.message["keyFrame"].asBool()) << "after packet " << lastSequence;
        }
        lastSequence = sequence;
        if (gaps > 0)
            break;
    }
    EXPECT_GT(gaps, 0);
}

// A viewer that moves less than the floor over the window (it does not take
// what is written to it) is the first of its address to go at the total,
// and one that trickles a frame of its own is closed.
TEST_F(LiveServiceTest, AViewerBelowTheFloorGoesFirstAndATricklingFrameEnds)
{
    LiveServiceOptions options;
    options.maxViewers = 3;
    options.progressWindowMs = 1000;
    encoder_.packetBytes = 16 * 1024;  // 8 MB/s: more than the kernel's buffers hold
    startService(options);
    LiveViewer reader, slow, other;
    LiveFrame f;
    ASSERT_TRUE(reader.connectTo("127.0.0.1", service_->port(), 0, "127.0.0.1"));
    ASSERT_TRUE(reader.next(f));
    ASSERT_TRUE(slow.connectTo("127.0.0.1", service_->port(), 0, "127.0.0.1"));  // reads nothing from here on
    ASSERT_TRUE(other.connectTo("127.0.0.1", service_->port(), 0, "127.0.0.2"));
    ASSERT_TRUE(other.next(f));
    // The reader and the other take the stream until the slow one is below
    // the floor: its connection full, nothing of it taken for the window and
    // the rate's bucket. How long the kernel's buffers take to fill depends
    // on the encoder's pace, which a loaded machine slows: judged earlier,
    // the slow one may still be taking more than a reader the test thread
    // serves late, and the honest reader would be the one to go.
    const auto stillFor = std::chrono::milliseconds(options.progressWindowMs + RateWindow::kBucketMs + 500);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int64_t held = -1;
    auto heldSince = std::chrono::steady_clock::now();
    for (;;) {
        ASSERT_TRUE(reader.nextData(f, 2000));
        ASSERT_TRUE(other.nextData(f, 2000));
        const auto now = std::chrono::steady_clock::now();
        const int64_t nowHeld = bytesHeldFor(slow, service_->port());
        ASSERT_GE(nowHeld, 0) << "the service's end of the slow viewer's connection";
        if (nowHeld != held) {
            held = nowHeld;
            heldSince = now;
        } else if (now - heldSince >= stillFor) {
            break;
        }
        ASSERT_LT(now, deadline) << "the slow viewer's connection never filled: " << held << " bytes held";
    }
    LiveViewer newcomer;
    ASSERT_TRUE(newcomer.connectTo("127.0.0.1", service_->port(), 0, "127.0.0.3"));
    ASSERT_TRUE(newcomer.next(f));
    EXPECT_TRUE(slow.closedByServer(5000));
    EXPECT_TRUE(reader.nextData(f, 2000)) << "the faster viewer of the address stays";

    // A frame of its own, a byte now and then: fewer than the floor.
    const std::string frame = frameBytes("{\"className\":\"x\",\"msgJson\":\"{}\"}", std::string(4096, 'p'));
    ASSERT_TRUE(waitUntil([&] { return service_->viewerCount() == 3; }, 30s));
    const auto begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frame.size() && service_->viewerCount() == 3; ++i) {
        newcomer.sendBytes(frame.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trickle's pace
    }
    EXPECT_EQ(service_->viewerCount(), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(options.progressWindowMs - 1));
    EXPECT_TRUE(newcomer.closedByServer(5000));
}

TEST_F(LiveServiceTest, ViewersComingAndGoingNeverHang)
{
    startService();
    auto churn = std::async(std::launch::async, [&] {
        for (int round = 0; round < 200; ++round) {
            LiveViewer v;
            if (!v.connectTo("127.0.0.1", service_->port()))
                return false;
            if (round % 3 == 0) {
                LiveFrame f;
                v.next(f, 2000);
            }
        }
        return true;
    });
    ASSERT_EQ(churn.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "hang";
    EXPECT_TRUE(churn.get());
    EXPECT_TRUE(waitUntil([&] { return service_->viewerCount() == 0 && encoder_.consumerCount() == 0; }, 30s));
    auto stop = std::async(std::launch::async, [&] { service_->stop(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "stop hangs";
}

}  // namespace
