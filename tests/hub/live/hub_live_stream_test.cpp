// The PC screen as H.264 from the running program on the test X server:
// the live-stream service on 37374 and the live push on the message
// connection, with scripted clients in the program's network namespaces.
#include "../net/resident_memory.h"
#include "capture/common/sanitizer_build.h"
#include "h264_probe.h"
#include "hub_process_fixture.h"
#include "live_viewer.h"
#include "x_noise_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <unordered_map>

namespace {

// ThreadSanitizer's shadow memory grows with every byte touched, so the
// resident set says nothing about the queues under it.
#if defined(QV_THREAD_SANITIZER)
constexpr bool kResidentSetMeasurable = false;
#else
constexpr bool kResidentSetMeasurable = true;
#endif
// What the whole hub may grow by while its consumers stall: their queues and
// the hand-over to the viewers' side (7 MiB at most), what a loaded encoder
// holds besides; AddressSanitizer's shadow memory and allocator caches add
// about half again. What each queue holds is judged exactly, at the slow
// ones' output, below.
#if defined(QV_ADDRESS_SANITIZER)
constexpr long kStalledGrowthLimitKb = 16 * 1024;
#else
constexpr long kStalledGrowthLimitKb = 10 * 1024;
#endif

constexpr uint16_t kLivePort = 37374;

std::string word(uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = char((v >> (8 * i)) & 0xff);
    return out;
}

// A well-formed frame of the live-stream connection.
std::string viewerFrame()
{
    const std::string header = "{\"className\":\"x\",\"msgJson\":\"{}\\n\"}\n";
    return word(uint32_t(4 + header.size())) + word(uint32_t(header.size())) + header;
}

// Raw bytes a viewer receives within `ms` (drain alone stops at a pause).
size_t bytesWithin(LiveViewer& v, int ms)
{
    size_t total = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        const size_t got = v.drain(int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           end - std::chrono::steady_clock::now()).count()));
        total += got;
        if (got == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return total;
}

// Frames of the live push that one message client got within a time.
struct PushTally {
    int open = 0, data = 0, close = 0;
};

class HubLiveStreamTest : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        setenv("DISPLAY", display, 1);
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(ns_.addPair(1));
        ASSERT_TRUE(waitForAdapters(2));
        HubOptions options;
        options.display = display;
        startHub(options);
    }

    // A viewer connected from the clients' namespace to `address`:37374.
    std::unique_ptr<LiveViewer> viewer(const char* address = "198.18.0.1", int receiveBufferBytes = 0)
    {
        auto v = std::make_unique<LiveViewer>();
        NetNamespaces::Enter inside(ns_.clientNs());
        EXPECT_TRUE(v->connectTo(address, kLivePort, receiveBufferBytes)) << address;
        return v;
    }

    // Reads "MsgLiveOpen", then the first "MsgLiveData" (which must be a key
    // frame) and `more` packets after it; the packets go to `packets`.
    void expectStart(LiveViewer& v, Json::Value& description, std::vector<std::string>& packets, int more = 4)
    {
        LiveFrame f;
        ASSERT_TRUE(v.next(f, 15000)) << hub_.log();
        ASSERT_EQ(f.className, "MsgLiveOpen");
        description = f.message;
        ASSERT_TRUE(v.nextData(f, 10000));
        EXPECT_TRUE(f.message["keyFrame"].asBool()) << "the first packet is no key frame";
        packets.push_back(f.payload);
        for (int i = 0; i < more && v.nextData(f, 5000); ++i)
            packets.push_back(f.payload);
    }
    void expectDecodes(const std::vector<std::string>& packets, const Json::Value& description)
    {
        const PictureSize size = firstPictureSize(packets);
        EXPECT_EQ(size.width, description["width"].asInt());
        EXPECT_EQ(size.height, description["height"].asInt());
    }

    void live(TestClient& client, int action)
    {
        Json::Value m(Json::objectValue);
        m["action"] = action;
        ASSERT_TRUE(client.send(fullName("MsgLive"), m));
    }
    // The live push's frames reaching `client` within `ms`.
    PushTally tally(TestClient& client, int ms)
    {
        PushTally t;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return t;
            auto f = client.next(int(left));
            if (!f)
                continue;
            t.open += f->className == fullName("MsgLiveOpen");
            t.data += f->className == fullName("MsgLiveData");
            t.close += f->className == fullName("MsgLiveClose");
        }
    }
    // A registered client whose receive window is a few KB.
    std::unique_ptr<TestClient> registeredSmallWindow(const std::string& uniqueId, int receiveBufferBytes = 4096)
    {
        auto c = std::make_unique<TestClient>(ns_.clientNs(), "198.18.0.1", kMessageServerPort, receiveBufferBytes);
        EXPECT_TRUE(c->connected());
        auto first = c->next(5000);
        EXPECT_TRUE(first && first->className == fullName("MsgServerInfo"));
        Json::Value info(Json::objectValue);
        info["uniqueId"] = uniqueId;
        info["admin"] = false;
        EXPECT_TRUE(c->sendClientInfo(info));
        std::vector<ReceivedFrame> states;
        readStates(*c, states);
        return c;
    }
};

TEST_F(HubLiveStreamTest, RegisteredClientsViewersGetTheStreamOthersNothing)
{
    XNoiseWindow noise(0, 0, 160, 120);
    ASSERT_TRUE(noise.ok());
    auto client = registered(false, "VIEWER");

    auto first = viewer();
    Json::Value description;
    std::vector<std::string> packets;
    expectStart(*first, description, packets);
    ASSERT_GT(description["width"].asInt(), 0);
    expectDecodes(packets, description);
    // A second viewer gets its own start, and its key frame reaches the
    // first one too.
    auto second = viewer();
    Json::Value secondDescription;
    std::vector<std::string> secondPackets;
    expectStart(*second, secondDescription, secondPackets, 0);
    EXPECT_EQ(secondDescription, description);
    bool firstSawIt = false;
    LiveFrame f;
    for (int i = 0; i < 300 && !firstSawIt && first->nextData(f, 5000); ++i)
        firstSawIt = f.payload == secondPackets.front();
    EXPECT_TRUE(firstSawIt) << "the second viewer's key frame did not reach the first";

    // From an address without a registered message client: nothing at all.
    auto stranger = viewer("198.18.1.1");
    EXPECT_EQ(bytesWithin(*stranger, 3000), 0u);
    EXPECT_TRUE(stranger->closedByServer());
    EXPECT_TRUE(hub_.waitForLog("live viewer 198.18.1.2 refused: not a registered client")) << hub_.log();

    // A keep-alive word and a frame in two pieces keep a viewer; a total of
    // 0x1000000 closes one.
    ASSERT_TRUE(first->sendBytes(word(0)));
    const std::string frame = viewerFrame();
    ASSERT_TRUE(first->sendBytes(frame.substr(0, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(first->sendBytes(frame.substr(10)));
    ASSERT_TRUE(second->sendBytes(word(0x1000000) + word(10)));
    EXPECT_TRUE(second->closedByServer());
    bytesWithin(*first, 500);  // may end mid-frame: what follows is read raw
    EXPECT_GT(bytesWithin(*first, 2000), 0u) << "the first viewer was closed\n" << hub_.log();

    // The last viewer leaving stops the stream; the next one starts it anew.
    const std::string stopped = "live service: the last viewer left, the stream stops";
    const size_t stopsBefore = hub_.countInLog(stopped);
    first->closeNow();
    second->closeNow();
    ASSERT_TRUE(hub_.waitForLog(stopped, 30000, stopsBefore + 1)) << hub_.log();
    auto third = viewer();
    Json::Value thirdDescription;
    std::vector<std::string> thirdPackets;
    expectStart(*third, thirdDescription, thirdPackets);
    expectDecodes(thirdPackets, thirdDescription);
}

TEST_F(HubLiveStreamTest, LivePushCountsStartsAndLivesBesideTheViewers)
{
    XNoiseWindow noise(0, 0, 160, 120);
    ASSERT_TRUE(noise.ok());
    auto admin = registered(true, "ADMIN");
    auto other = registered(false, "OTHER");

    live(*admin, 1);
    auto open = nextOf(*other, "MsgLiveOpen");
    ASSERT_TRUE(open) << hub_.log();
    auto data = nextOf(*other, "MsgLiveData");
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->message["keyFrame"].asBool());
    expectDecodes({data->payload}, open->message);

    live(*admin, 1);
    live(*admin, 0);
    tally(*other, 1000);
    EXPECT_GT(tally(*other, 1500).data, 0) << "one stop of two starts ended the push";
    live(*admin, 0);
    tally(*other, 1000);
    EXPECT_EQ(tally(*other, 1500).data, 0) << "the second stop left the push running";
    live(*admin, 0);
    const PushTally third = tally(*other, 1500);
    EXPECT_EQ(third.open + third.data + third.close, 0);

    // Push and viewer together: stopping either leaves the other flowing.
    live(*admin, 1);
    ASSERT_TRUE(nextOf(*other, "MsgLiveData"));
    auto v = viewer();
    Json::Value description;
    std::vector<std::string> packets;
    expectStart(*v, description, packets, 0);
    live(*admin, 0);
    bytesWithin(*v, 1000);
    EXPECT_GT(bytesWithin(*v, 1500), 0u) << "the push's stop ended the viewer's stream";
    live(*admin, 1);
    ASSERT_TRUE(nextOf(*other, "MsgLiveOpen"));
    v->closeNow();
    tally(*other, 1000);
    EXPECT_GT(tally(*other, 1500).data, 0) << "the viewer leaving ended the push";

    // The controlling client leaving stops the push.
    admin.reset();
    tally(*other, 2000);
    EXPECT_EQ(tally(*other, 1500).data, 0) << "the push outlived its controlling client";

    // After the encoders were closed from outside, both ways start again.
    const size_t closesBefore = hub_.countInLog("ScreenEncodeService closed");
    EXPECT_EQ(HubProcess::post(QV_POST_TOOL, {"close-screen-encoders"}), 0);
    ASSERT_TRUE(hub_.waitForLog("ScreenEncodeService closed", 30000, closesBefore + 1)) << hub_.log();
    auto again = viewer();
    Json::Value againDescription;
    std::vector<std::string> againPackets;
    expectStart(*again, againDescription, againPackets, 0);
    auto admin2 = registered(true, "ADMIN2");
    live(*admin2, 1);
    EXPECT_TRUE(nextOf(*other, "MsgLiveData")) << hub_.log();
}

// Packet payloads by arrival, for comparing what two consumers got.
struct PacketLog {
    std::vector<size_t> hashes;
    std::vector<bool> keys;
};

// Where each of `slow`'s packets stands in `full`: the packets must come in
// the order of `full`; returns the index in `slow` of the first packet that
// does not follow its predecessor in `full` (slow.size() when none).
size_t firstGap(const PacketLog& full, const PacketLog& slow)
{
    std::unordered_map<size_t, size_t> at;
    for (size_t i = 0; i < full.hashes.size(); ++i)
        at.emplace(full.hashes[i], i);
    size_t previous = SIZE_MAX;
    for (size_t i = 0; i < slow.hashes.size(); ++i) {
        auto it = at.find(slow.hashes[i]);
        if (it == at.end())
            continue;  // before the reader's log began
        if (previous != SIZE_MAX && it->second != previous + 1)
            return i;
        previous = it->second;
    }
    return slow.hashes.size();
}

TEST_F(HubLiveStreamTest, StalledConsumersAreBoundedAndResumeAtAKeyFrame)
{
    XNoiseWindow noise(0, 0, 800, 450);
    ASSERT_TRUE(noise.ok());
    auto admin = registered(true, "ADMIN");  // reads throughout
    // A window of 64 KB: with a few KB, smaller than the segments the hub's
    // kernel holds for it, each opening of the window is too small to count
    // as one, and the hub's 30 s limit on unacknowledged data ends a
    // connection that reads all the while (a stall of a loaded machine
    // lasts longer than that).
    auto slowClient = registeredSmallWindow("SLOW", 65536);
    live(*admin, 1);
    const auto pushStarted = std::chrono::steady_clock::now();
    auto open = nextOf(*admin, "MsgLiveOpen");
    ASSERT_TRUE(open) << hub_.log();
    auto readerViewer = viewer();
    auto slowViewer = viewer("198.18.0.1", 4096);
    LiveFrame f;
    ASSERT_TRUE(readerViewer->next(f, 15000));
    ASSERT_EQ(f.className, "MsgLiveOpen");

    std::atomic<bool> stop{false};
    PacketLog pushLog, viewerLog;  // each written by its reader alone until it ends
    std::mutex pushMutex;          // guards pushLog while its reader runs
    std::atomic<size_t> pushBytes{0};
    std::thread pushReader([&] {
        while (!stop) {
            auto r = admin->next(500);
            if (r && r->className == fullName("MsgLiveData")) {
                std::lock_guard<std::mutex> lock(pushMutex);
                pushLog.hashes.push_back(std::hash<std::string>()(r->payload));
                pushLog.keys.push_back(r->message["keyFrame"].asBool());
                pushBytes += r->payload.size();
            }
        }
    });
    std::thread viewerReader([&] {
        LiveFrame frame;
        while (!stop) {
            if (readerViewer->nextData(frame, 500)) {
                viewerLog.hashes.push_back(std::hash<std::string>()(frame.payload));
            }
        }
    });

    // The slow ones take a packet every 2 s, far less than the stream, for
    // 20 s and on until 8 MB went by them (the stream's rate is capped, and
    // a busy machine's encoder makes less), within 120 s of the push's start.
    // What they take is acknowledged: the hub ends a connection whose data
    // stays unacknowledged for 30 s (a reader that never reads again).
    PacketLog slowPush, slowView;
    std::vector<std::string> slowPushPayloads, slowViewPayloads;
    const auto takeOnePacket = [&] {
        LiveFrame frame;
        if (slowViewer->nextData(frame, 200)) {
            slowView.hashes.push_back(std::hash<std::string>()(frame.payload));
            slowView.keys.push_back(frame.message["keyFrame"].asBool());
            slowViewPayloads.push_back(std::move(frame.payload));
        }
        for (auto r = slowClient->next(200); r; r = slowClient->next(200)) {
            if (r->className != fullName("MsgLiveData"))
                continue;
            slowPush.hashes.push_back(std::hash<std::string>()(r->payload));
            slowPush.keys.push_back(r->message["keyFrame"].asBool());
            slowPushPayloads.push_back(std::move(r->payload));
            break;
        }
    };
    const pid_t pid = hub_.process()->pid();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long before = residentKbOf(pid);
    const size_t bytesBefore = pushBytes.load();
    long peak = before;
    const auto stallEnd = pushStarted + std::chrono::seconds(120);
    const auto leastEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto nextTake = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto now = std::chrono::steady_clock::now();
         now < stallEnd && (now < leastEnd || pushBytes.load() - bytesBefore < 8'000'000);
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        peak = std::max(peak, residentKbOf(pid));
        if (now >= nextTake) {
            takeOnePacket();
            nextTake = now + std::chrono::seconds(2);
        }
    }
    const double stalledMb = double(pushBytes.load() - bytesBefore) / 1e6;

    // They resume beside the readers. Each reads through what was kept for
    // it until it gets video made after the resume began (its gap then lies
    // behind it) and eight packets more: on a slow machine the kept video
    // takes a while to read, so the time allowed is generous.
    size_t resumeAt = 0;
    {
        std::lock_guard<std::mutex> lock(pushMutex);
        resumeAt = pushLog.hashes.size();
    }
    auto madeAfterTheResume = [&](size_t hash) {
        std::lock_guard<std::mutex> lock(pushMutex);
        return std::find(pushLog.hashes.begin() + std::ptrdiff_t(resumeAt), pushLog.hashes.end(), hash) !=
               pushLog.hashes.end();
    };
    struct Resume {
        size_t liveFrom = SIZE_MAX;  // the first packet made after the resume began
        std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        bool reading(const PacketLog& log) const
        {
            return (liveFrom == SIZE_MAX || log.hashes.size() < liveFrom + 8) && std::chrono::steady_clock::now() < end;
        }
    };
    // Where each slow one's log stood when the resume began, and its first
    // packet made after it: what lies between is what the hub kept for it.
    const size_t pushResumedAt = slowPush.hashes.size(), viewResumedAt = slowView.hashes.size();
    size_t pushLiveFrom = SIZE_MAX, viewLiveFrom = SIZE_MAX;
    std::thread slowPushReader([&] {
        Resume resume;
        for (; resume.reading(slowPush);) {
            auto r = slowClient->next(500);
            if (!r || r->className != fullName("MsgLiveData"))
                continue;
            slowPush.hashes.push_back(std::hash<std::string>()(r->payload));
            slowPush.keys.push_back(r->message["keyFrame"].asBool());
            slowPushPayloads.push_back(std::move(r->payload));
            if (resume.liveFrom == SIZE_MAX && madeAfterTheResume(slowPush.hashes.back()))
                resume.liveFrom = slowPush.hashes.size() - 1;
        }
        pushLiveFrom = resume.liveFrom;
    });
    {
        LiveFrame frame;
        Resume resume;
        for (; resume.reading(slowView);) {
            if (!slowViewer->nextData(frame, 500))
                continue;
            slowView.hashes.push_back(std::hash<std::string>()(frame.payload));
            slowView.keys.push_back(frame.message["keyFrame"].asBool());
            slowViewPayloads.push_back(std::move(frame.payload));
            if (resume.liveFrom == SIZE_MAX && madeAfterTheResume(slowView.hashes.back()))
                resume.liveFrom = slowView.hashes.size() - 1;
        }
        viewLiveFrom = resume.liveFrom;
    }
    slowPushReader.join();
    stop = true;
    pushReader.join();
    viewerReader.join();

    // The readers got the same packets in the same order: from the viewer's
    // first packet on, the push's log holds the viewer's as one run.
    ASSERT_GT(viewerLog.hashes.size(), 100u);
    ASSERT_GT(pushLog.hashes.size(), 100u);
    auto start = std::find(pushLog.hashes.begin(), pushLog.hashes.end(), viewerLog.hashes.front());
    ASSERT_NE(start, pushLog.hashes.end());
    const size_t offset = size_t(start - pushLog.hashes.begin());
    const size_t common = std::min(viewerLog.hashes.size(), pushLog.hashes.size() - offset);
    EXPECT_GT(common, viewerLog.hashes.size() - 30);
    for (size_t i = 0; i < common; ++i)
        ASSERT_EQ(viewerLog.hashes[i], pushLog.hashes[offset + i]) << "the readers part at packet " << i;

    auto keptBytes = [](const std::vector<std::string>& payloads, size_t from, size_t to) {
        size_t total = 0;
        for (size_t i = from; i < std::min(to, payloads.size()); ++i)
            total += payloads[i].size();
        return total;
    };
    const size_t pushKept = keptBytes(slowPushPayloads, pushResumedAt, pushLiveFrom);
    const size_t viewKept = keptBytes(slowViewPayloads, viewResumedAt, viewLiveFrom);
    std::printf("%.1f MB of video during the stall; hub resident set %ld KB -> peak %ld KB; kept for the slow "
                "message client %zu bytes, for the slow viewer %zu bytes\n",
                stalledMb, before, peak, pushKept, viewKept);
    // Unbounded, the two stalled consumers would have kept twice the video of
    // the stall; the bounds are 1 MiB and 4 MiB. What each got after the
    // resume began and before video made after it is what the hub held for
    // it: its queue, a frame being written and the kernel's buffers (under
    // 1 MiB for the viewer's 4 KB window). (Under the thread checker the resident set
    // is not measured, and its slower encoder may make less video in the
    // stall: the gaps below still show the drops.)
    constexpr double kFillsTheQueuesMb = 6.0;
    EXPECT_NE(viewLiveFrom, SIZE_MAX) << "the slow viewer never got video made after the resume";
    EXPECT_NE(pushLiveFrom, SIZE_MAX) << "the slow message client never got video made after the resume\n"
                                      << hub_.log().substr(hub_.log().size() > 3000 ? hub_.log().size() - 3000 : 0);
    // The message client's socket buffer in the hub grows with its window,
    // up to the kernel's largest send buffer.
    long sendBufferMax = 4 << 20;
    {
        NetNamespaces::Enter inside(ns_.serverNs());
        std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
        long least = 0, usual = 0, most = 0;
        if (wmem >> least >> usual >> most)
            sendBufferMax = most;
    }
    EXPECT_LT(viewKept, size_t(5) << 20) << "the slow viewer's queue";
    EXPECT_LT(pushKept, (size_t(1) << 20) + size_t(sendBufferMax) + 65536) << "the slow message client's queue";
    if (kResidentSetMeasurable) {
        EXPECT_GT(stalledMb, kFillsTheQueuesMb) << "too little video to fill the queues";
        EXPECT_LT(peak - before, kStalledGrowthLimitKb) << "the hub grew by " << (peak - before) << " KB";
    }

    // Each slow one resumes in order, and its first packet after the gap is
    // a key frame that decodes. Video that fitted in the queues (a slow
    // encoder under the thread checker) is all kept: no gap is then right.
    struct Slow {
        const char* name;
        const PacketLog& log;
        const std::vector<std::string>& payloads;
    };
    for (const Slow& s : {Slow{"message client", slowPush, slowPushPayloads},
                          Slow{"viewer", slowView, slowViewPayloads}}) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.log.hashes.empty());
        const size_t gap = firstGap(pushLog, s.log);
        if (gap >= s.log.hashes.size()) {
            EXPECT_LE(stalledMb, kFillsTheQueuesMb) << "nothing was dropped";
            continue;
        }
        EXPECT_TRUE(s.log.keys[gap]);
        std::vector<std::string> fromGap(s.payloads.begin() + std::ptrdiff_t(gap),
                                         s.payloads.begin() + std::ptrdiff_t(std::min(gap + 8, s.payloads.size())));
        expectDecodes(fromGap, open->message);
    }
}

TEST_F(HubLiveStreamTest, ViewersComingAndGoingWhileThePushTogglesNeverHang)
{
    XNoiseWindow noise(0, 0, 160, 120);
    ASSERT_TRUE(noise.ok());
    auto admin = registered(true, "ADMIN");
    std::atomic<int> rounds{0};
    auto churn = std::async(std::launch::async, [&] {
        for (int round = 0; round < 200; ++round) {
            auto v = viewer();
            if (round % 3 == 0) {
                LiveFrame f;
                v->next(f, 2000);
            }
            Json::Value m(Json::objectValue);
            m["action"] = round % 2 == 0 ? 1 : 0;
            admin->send(fullName("MsgLive"), m);
            while (admin->next(1)) {  // the push's frames must not pile up unread
            }
            rounds = round + 1;
        }
    });
    if (churn.wait_for(std::chrono::seconds(180)) != std::future_status::ready) {
        hub_.kill();  // unblocks the churn's sockets
        churn.wait();
        FAIL() << "hung after " << rounds.load() << " rounds\n" << hub_.log();
    }
    // Still serving: a viewer starts at a key frame, and the push runs.
    auto v = viewer();
    Json::Value description;
    std::vector<std::string> packets;
    expectStart(*v, description, packets);
    expectDecodes(packets, description);
    live(*admin, 1);
    EXPECT_TRUE(nextOf(*admin, "MsgLiveData"));
}

}  // namespace
