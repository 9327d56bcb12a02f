// The full-screen player under Qt's offscreen platform: live decoding of
// fixtures made by ffmpeg, the close rules, the queue bound and the input
// that the window forwards.
#include "media/media_player.h"
#include "media/media_player_geometry.h"
#include "media/video_static.h"
#include "media_fixtures.h"
#include "video_test_support.h"
#include "platform/virtual_key.h"
#include "platform/window_message.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace {

// The clients as the player sees them: every message in the order sent.
struct RecordingClients : PlayerClients {
    struct Sent { bool toAll; std::string className; Json::Value message; };
    std::mutex lock;
    std::vector<Sent> sent;
    std::vector<std::string>* order = nullptr; // shared log of sends and posts
    std::string tag;

    void sendToAll(const std::string& c, const Json::Value& m) override { record(true, c, m); }
    void sendToControllingClient(const std::string& c, const Json::Value& m) override { record(false, c, m); }
    void sendToClient(int64_t, const std::string& c, const Json::Value& m) override { record(false, c, m); }
    std::string controllingTag() override { return tag; }
    void record(bool toAll, const std::string& c, const Json::Value& m)
    {
        std::lock_guard<std::mutex> locker(lock);
        sent.push_back({toAll, c, m});
        if (order)
            order->push_back(c);
    }
    std::vector<Sent> named(const std::string& c)
    {
        std::lock_guard<std::mutex> locker(lock);
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.className == c)
                out.push_back(s);
        return out;
    }
};

// Counts the window messages that reach it.
struct MessageSink : QObject {
    std::map<int, int> received;
    bool event(QEvent* e) override
    {
        if (!WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        ++received[static_cast<WindowMessage*>(e)->message()];
        return true;
    }
};

const char* kPlayState = "com.vantrel.tq.msg.MsgMediaPlayState";
const char* kForceStop = "com.vantrel.tq.msg.MsgForceStopAllMedia";

class MediaPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensureApplication("offscreen");
        for (const char* codec : {"h264", "hevc", "vp8"}) {
            const std::string path = folder().file(std::string("red.") + codec);
            ASSERT_TRUE(makeVideoFixture(path, codec)) << codec;
            fixtures()[codec] = readPackets(path);
            ASSERT_EQ(fixtures()[codec].size(), 30u) << codec;
        }
    }
    static TempFolder& folder() { static TempFolder f; return f; }
    static std::map<std::string, std::vector<PacketBytes>>& fixtures()
    {
        static std::map<std::string, std::vector<PacketBytes>> f;
        return f;
    }

    std::unique_ptr<MediaPlayer> makePlayer(QRect screen = QRect(0, 0, 640, 480), MediaPlayerOptions options = {})
    {
        MediaPlayerLinks links;
        links.clients = &clients;
        links.mainWindow = [this] {
            order.push_back("UM_CLOSE_PLAYER");
            return &mainWindow;
        };
        links.screenActivity = [this] { ++screenActivities; };
        links.primaryScreen = [screen] { return screen; };
        options.closeSleepMs = 0;
        clients.order = &order;
        return std::make_unique<MediaPlayer>(links, options);
    }

    static void push(MediaPlayer& player, const std::vector<PacketBytes>& packets)
    {
        for (const PacketBytes& p : packets)
            player.pushLivePacket(p.data(), int(p.size()));
    }

    RecordingClients clients;
    MessageSink mainWindow;
    std::vector<std::string> order;
    int screenActivities = 0;
};

} // namespace

TEST(MediaPlayerGeometry, OutputSizeFitsNeverEnlargesAndCapsTheWidth)
{
    struct Case { int w, h, screenW, screenH; bool miracast; std::optional<OutputSize> expected; };
    const Case cases[] = {
        {3840, 2160, 1920, 1080, false, OutputSize{1920, 1080}},
        {640, 360, 1920, 1080, false, OutputSize{640, 360}},   // not enlarged
        {2560, 1600, 2560, 1600, false, OutputSize{1920, 1200}}, // width capped, height scaled
        {640, 360, 1366, 768, true, OutputSize{1366, 768}},     // the Miracast companion: the screen
        {1279, 719, 1920, 1080, false, OutputSize{1279, 719}},  // the fit would enlarge: odd size kept
        {0, 720, 1920, 1080, false, std::nullopt},
        {1280, 0, 1920, 1080, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(computeOutputSize(c.w, c.h, c.screenW, c.screenH, c.miracast), c.expected) << c.w << "x" << c.h;
}

TEST(MediaPlayerGeometry, PointsAreRelativeToTheDrawnPicture)
{
    // 640 x 480 (4:3) on 1600 x 900: drawn 1200 x 900 at x 200.
    auto at = [](int x, int y, int rotation = 0, bool stretched = false) {
        return pointOnPicture(x, y, 1600, 900, 640, 480, rotation, stretched);
    };
    ASSERT_TRUE(at(200, 0));
    EXPECT_DOUBLE_EQ(at(200, 0)->x, 0.0);
    EXPECT_DOUBLE_EQ(at(200, 0)->y, 0.0);
    EXPECT_NEAR(at(1399, 899)->x, 1.0, 0.001);
    EXPECT_NEAR(at(1399, 899)->y, 1.0, 0.002);
    EXPECT_DOUBLE_EQ(at(800, 450)->x, 0.5);
    EXPECT_FALSE(at(199, 450)); // the bands
    EXPECT_FALSE(at(1400, 450));
    // Stretched over the control: the whole control is the picture.
    EXPECT_DOUBLE_EQ(at(0, 450, 0, true)->x, 0.0);
    // A quarter turn clockwise: the drawn top-right corner is the picture's top-left.
    auto turned = pointOnPicture(1599, 0, 1600, 900, 1600, 900, 90, false);
    EXPECT_FALSE(turned); // 900 x 506 turned: drawn 506 wide in the middle
    turned = pointOnPicture(800 + 252, 0, 1600, 900, 1600, 900, 90, false);
    ASSERT_TRUE(turned);
    EXPECT_NEAR(turned->x, 0.0, 0.01);
    EXPECT_NEAR(turned->y, 0.0, 0.01);
    EXPECT_TRUE(inCloseCorner(1599, 0, 1600));
    EXPECT_TRUE(inCloseCorner(1568, 31, 1600));
    EXPECT_FALSE(inCloseCorner(1567, 0, 1600));
    EXPECT_FALSE(inCloseCorner(1599, 32, 1600));
}

TEST_F(MediaPlayerTest, OpensEachCodecAndShowsThePicturesInTheAskedByteOrder)
{
    struct Case { int lParam; const char* codec; bool opens; const char* colour; };
    // A red picture converted to R,G,B,A reads as blue on the B,G,R,A surface.
    const Case cases[] = {
        {0, "h264", true, "blue"}, {1, "h264", true, "red"}, {2, "vp8", true, "blue"},
        {3, "vp8", true, "red"},   {5, "hevc", true, "red"}, {6, "h264", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lParam);
        auto player = makePlayer();
        std::atomic<int> presented{0};  // pictures a paint put on the surface
        player->surface()->setPresentedHook([&](uint64_t) { ++presented; });
        const bool bgra = (c.lParam & 1) != 0;
        const int codecIndex = (c.lParam >> 1) & 3;
        ASSERT_EQ(player->openLive(bgra, 320, 240, codecIndex), c.opens);
        const auto& packets = fixtures()[c.codec];
        push(*player, packets);
        if (!c.opens) {
            EXPECT_FALSE(player->isVisible());
            EXPECT_FALSE(player->isOpen());
            EXPECT_EQ(player->liveQueue().packets(), 0u);
            EXPECT_EQ(player->livePictures(), 0u);
            continue;
        }
        EXPECT_TRUE(player->isVisible());
        EXPECT_EQ(player->geometry(), QRect(0, 0, 640, 480));
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->livePictures() >= packets.size() - 1; }, 30000))
            << player->livePictures() << " pictures of " << packets.size();
        // Every picture is of one colour: the first one painted tells.
        ASSERT_TRUE(QTest::qWaitFor([&] { return presented.load() > 0; }, 30000)) << "no picture was painted";
        const QImage shown = player->surface()->grab().toImage();
        // 320 x 240 is not enlarged; the surface fits it into 640 x 480.
        EXPECT_STREQ(colourName(shown.pixel(320, 240)), c.colour);
        EXPECT_TRUE(player->close());
        EXPECT_FALSE(player->isVisible());
    }
}

TEST_F(MediaPlayerTest, ClosesOnceAndDropsWhatComesAfter)
{
    auto player = makePlayer();
    EXPECT_FALSE(player->close()); // a new player is closed
    EXPECT_TRUE(clients.named(kPlayState).empty());

    ASSERT_TRUE(player->openLive(true, 320, 240, 0));
    EXPECT_TRUE(player->close());
    auto states = clients.named(kPlayState);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_TRUE(states[0].toAll);
    EXPECT_EQ(states[0].message["state"].asInt(), 0);

    EXPECT_FALSE(player->close()); // second close: false and silent
    EXPECT_EQ(clients.named(kPlayState).size(), 1u);
    push(*player, fixtures()["h264"]);
    EXPECT_EQ(player->liveQueue().packets(), 0u);

    // A window message closes it as well.
    ASSERT_TRUE(player->openLive(true, 320, 240, 0));
    WindowMessage closing(UM_CLOSE_PLAYER, 0, 0);  // sendEvent does not take the event
    QCoreApplication::sendEvent(player.get(), &closing);
    EXPECT_FALSE(player->isOpen());
    EXPECT_FALSE(player->openLive(true, 0, 240, 0));  // a size below 1
    EXPECT_FALSE(player->openLive(true, 320, 240, 3)); // no decoder
    EXPECT_FALSE(player->isOpen());
}

TEST_F(MediaPlayerTest, CloseFreesQueuedPacketsAndReturnsDuringADecode)
{
    auto player = makePlayer();
    std::mutex gateLock;
    std::condition_variable gate;
    bool release = false;
    std::atomic<int> waiting{0};
    // Holds the first packet taken, whichever survived the bound.
    player->setBeforeDecodeHook([&](uint64_t) {
        std::unique_lock<std::mutex> locker(gateLock);
        if (waiting++ > 0)
            return;
        gate.wait(locker, [&] { return release; });
    });
    ASSERT_TRUE(player->openLive(true, 320, 240, 0));
    const auto& packets = fixtures()["h264"];
    for (int i = 0; i < 500; ++i)
        player->pushLivePacket(packets[size_t(i) % 30].data(), int(packets[size_t(i) % 30].size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.load() >= 1; }, 30000));
    // Bounded: the 500 did not all stay.
    EXPECT_LE(player->liveQueue().packets(), 120u);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> locker(gateLock);
        release = true;
        gate.notify_all();
    });
    EXPECT_TRUE(player->close()); // returns once the held decode ends
    releaser.join();
    EXPECT_EQ(player->liveQueue().packets(), 0u);
}

TEST_F(MediaPlayerTest, AFloodKeepsMemoryBoundedAndResumesAtAKeyFrame)
{
    auto player = makePlayer();
    // Green then red, each a GOP of its own starting with an IDR.
    const std::string greenPath = folder().file("green.h264");
    ASSERT_TRUE(makeVideoFixture(greenPath, "h264", "color=c=0x00FF00:s=320x240:r=30"));
    const auto green = readPackets(greenPath);
    const auto& red = fixtures()["h264"];

    std::mutex gateLock;
    std::condition_variable gate;
    bool release = false;
    bool held = false;
    player->setBeforeDecodeHook([&](uint64_t) {
        std::unique_lock<std::mutex> locker(gateLock);
        if (std::exchange(held, true))
            return;
        gate.wait(locker, [&] { return release; });
    });
    ASSERT_TRUE(player->openLive(true, 320, 240, 0));
    size_t peakBytes = 0, peakPackets = 0;
    for (int i = 0; i < 10000; ++i) {
        const PacketBytes& p = green[size_t(i) % green.size()];
        player->pushLivePacket(p.data(), int(p.size()));
        peakBytes = std::max(peakBytes, player->liveQueue().bytes());
        peakPackets = std::max(peakPackets, player->liveQueue().packets());
    }
    EXPECT_LE(peakPackets, 120u);
    EXPECT_LE(peakBytes, size_t(8) << 20);
    EXPECT_GT(player->liveQueue().droppedPackets(), 9000u);
    {
        std::lock_guard<std::mutex> locker(gateLock);
        release = true;
    }
    gate.notify_all();
    // What was kept starts at a key frame: whole green pictures, then red.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->liveQueue().packets() == 0; }, 30000));
    const auto shown = [&] {
        return std::string(colourName(player->surface()->grab().toImage().pixel(320, 240)));
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == "green"; }, 30000)) << shown();
    push(*player, red);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->liveQueue().packets() == 0; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == "red"; }, 30000)) << shown();
    player->close();
}

TEST_F(MediaPlayerTest, PacketsRightBehindTheOpenRequestAreDecodedOnceItOpens)
{
    // The only SPS and PPS of the stream are in its first packet.
    const auto& red = fixtures()["h264"];
    const std::string greenPath = folder().file("green-before.h264");
    ASSERT_TRUE(makeVideoFixture(greenPath, "h264", "color=c=0x00FF00:s=320x240:r=30"));
    const auto green = readPackets(greenPath);
    for (bool streamingBefore : {false, true}) {
        SCOPED_TRACE(streamingBefore ? "a stream was playing" : "the player was closed");
        auto player = makePlayer();
        if (streamingBefore) {
            ASSERT_TRUE(player->openLive(true, 320, 240, 0));
            push(*player, green);
            ASSERT_TRUE(QTest::qWaitFor([&] { return player->livePictures() >= 20; }, 30000));
        }
        const uint64_t before = player->livePictures();
        // As the receive thread does: the request, then the packets, all
        // before the UI thread has handled the request.
        player->expectLiveOpen(0);
        push(*player, red);
        EXPECT_EQ(player->liveQueue().heldPackets(), red.size());
        // As the UI thread does: close whatever plays, then open.
        player->close();
        ASSERT_TRUE(player->openLive(true, 320, 240, 0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->livePictures() - before >= red.size() - 1; }, 30000))
            << player->livePictures() - before << " pictures of " << red.size();
        QTest::qWait(100);
        EXPECT_STREQ(colourName(player->surface()->grab().toImage().pixel(320, 240)), "red");
        player->close();
    }
    // A failed open frees what was held for it.
    auto player = makePlayer();
    player->expectLiveOpen(0);
    push(*player, red);
    EXPECT_FALSE(player->openLive(true, 0, 240, 0));
    EXPECT_EQ(player->liveQueue().heldPackets(), 0u);
}

TEST_F(MediaPlayerTest, ABacklogEndsWithTheNewestPictureShownAndTheLateOnesSkipped)
{
    auto player = makePlayer();
    const auto& packets = fixtures()["h264"];
    std::mutex gateLock;
    std::condition_variable gate;
    bool release = false;
    // The first decode waits until the whole burst is queued.
    player->setBeforeDecodeHook([&](uint64_t number) {
        if (number != 1)
            return;
        std::unique_lock<std::mutex> locker(gateLock);
        gate.wait(locker, [&] { return release; });
    });
    std::mutex shownLock;
    std::vector<uint64_t> shown;
    player->surface()->setPresentedHook([&](uint64_t number) {
        std::lock_guard<std::mutex> locker(shownLock);
        shown.push_back(number);
    });
    auto lastShown = [&] {
        std::lock_guard<std::mutex> locker(shownLock);
        return shown.empty() ? uint64_t(0) : shown.back();
    };
    ASSERT_TRUE(player->openLive(true, 320, 240, 0));
    push(*player, packets);
    {
        std::lock_guard<std::mutex> locker(gateLock);
        release = true;
    }
    gate.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastShown() == packets.size(); }, 30000))
        << "last shown " << lastShown() << " of " << packets.size();
    EXPECT_EQ(player->livePictures(), packets.size());
    EXPECT_GT(player->skippedPictures(), 0u);
    {
        std::lock_guard<std::mutex> locker(shownLock);
        // Never an older picture after a newer one, and fewer than decoded.
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_LT(shown.size(), packets.size());
    }
    EXPECT_STREQ(colourName(player->surface()->grab().toImage().pixel(320, 240)), "red");
    player->close();
}

TEST(LivePacketQueue, HoldsPacketsForTheOpenAskedForWithinItsBound)
{
    const uint8_t key[10] = {0x10};
    const uint8_t inter[10] = {0x11};
    LivePacketQueue queue(LiveQueueLimits{4, 1000});
    EXPECT_EQ(queue.push(key, 10), LivePacketQueue::Push::closed); // nothing asked for
    queue.hold(LiveCodec::vp8);
    EXPECT_EQ(queue.push(key, 10), LivePacketQueue::Push::queued);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(queue.push(inter, 10), LivePacketQueue::Push::queued);
    EXPECT_EQ(queue.push(inter, 10), LivePacketQueue::Push::dropped); // the same bound
    EXPECT_EQ(queue.push(key, 10), LivePacketQueue::Push::queued);
    EXPECT_EQ(queue.packets(), 0u);
    queue.close(); // the close before the open keeps them
    queue.open(LiveCodec::vp8);
    EXPECT_EQ(queue.heldPackets(), 0u);
    ASSERT_EQ(queue.packets(), 1u);
    const LivePacket kept = queue.take();
    EXPECT_EQ(kept.data->data[0], 0x10); // the key frame after the drop
    EXPECT_EQ(queue.push(inter, 10), LivePacketQueue::Push::queued);
    EXPECT_EQ(queue.take().number, kept.number + 1); // numbering goes on

    // Held for another codec, or too long ago: freed at the open.
    queue.hold(LiveCodec::h264);
    queue.push(key, 10);
    queue.open(LiveCodec::vp8);
    EXPECT_EQ(queue.packets(), 0u);
    LivePacketQueue quick(LiveQueueLimits{4, 1000, 0});
    quick.hold(LiveCodec::vp8);
    quick.push(key, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    quick.open(LiveCodec::vp8);
    EXPECT_EQ(quick.packets(), 0u);
}

TEST(LivePacketQueue, DropsToTheNextKeyFrameBeyondItsBound)
{
    LivePacketQueue queue(LiveQueueLimits{4, 1000});
    queue.open(LiveCodec::vp8);
    const uint8_t key[10] = {0x10};   // VP8 frame tag bit 0 clear: key frame
    const uint8_t inter[10] = {0x11}; // set: inter frame
    EXPECT_EQ(queue.push(key, 10), LivePacketQueue::Push::queued);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(queue.push(inter, 10), LivePacketQueue::Push::queued);
    EXPECT_EQ(queue.push(inter, 10), LivePacketQueue::Push::dropped); // fifth: all go
    EXPECT_EQ(queue.packets(), 0u);
    EXPECT_EQ(queue.push(inter, 10), LivePacketQueue::Push::dropped);
    EXPECT_EQ(queue.push(key, 10), LivePacketQueue::Push::queued);
    EXPECT_EQ(queue.push(inter, 10), LivePacketQueue::Push::queued);
    EXPECT_EQ(queue.droppedPackets(), 6u);
    LivePacket first = queue.take();
    ASSERT_TRUE(first.data);
    EXPECT_EQ(first.data->data[0], 0x10);
    EXPECT_EQ(first.timeStamp, AV_NOPTS_VALUE);
    // The copy ends with the decoder's input padding, zeroed.
    for (int i = 0; i < ff::kInputPadding; ++i)
        ASSERT_EQ(first.data->data[10 + i], 0);
    // The byte bound acts alike.
    const std::vector<uint8_t> big(600, 0x10);
    EXPECT_EQ(queue.push(big.data(), 600), LivePacketQueue::Push::queued);
    EXPECT_EQ(queue.push(big.data(), 600), LivePacketQueue::Push::queued); // a key frame after the drop
    EXPECT_EQ(queue.packets(), 1u);
    queue.close();
    EXPECT_EQ(queue.push(key, 10), LivePacketQueue::Push::closed);
    EXPECT_FALSE(queue.take().data);
}

TEST(LivePacketQueue, FindsKeyFramesOfEachCodec)
{
    struct Case { LiveCodec codec; std::vector<uint8_t> bytes; bool key; };
    // One length-prefixed unit of `size` bytes: sizes 256 to 511 begin with
    // the bytes of a start code.
    auto lengthPrefixed = [](uint8_t header, uint32_t size) {
        std::vector<uint8_t> unit = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), header};
        unit.resize(4 + size, 0x11);
        return unit;
    };
    const Case cases[] = {
        {LiveCodec::h264, lengthPrefixed(0x65, 0x141), true},  // IDR whose length reads 00 00 01 41
        {LiveCodec::h264, lengthPrefixed(0x41, 0x165), false}, // P slice whose length reads 00 00 01 65
        {LiveCodec::hevc, lengthPrefixed(0x26, 0x102), true},  // IDR_W_RADL, length 00 00 01 02
        {LiveCodec::h264, {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3}, true}, // SPS PPS IDR
        {LiveCodec::h264, {0, 0, 1, 0x65, 0x88}, true},
        {LiveCodec::h264, {0, 0, 0, 1, 0x41, 0x9a}, false},          // non-IDR slice
        {LiveCodec::h264, {0, 0, 0, 2, 0x65, 0x88}, true},           // length-prefixed IDR
        {LiveCodec::hevc, {0, 0, 0, 1, 0x40, 1, 0, 0, 1, 0x26, 1}, true}, // VPS, IDR_W_RADL
        {LiveCodec::hevc, {0, 0, 0, 1, 0x02, 1, 0xd0}, false},       // TRAIL_R
        {LiveCodec::vp8, {0x50, 0x42, 0}, true},
        {LiveCodec::vp8, {0x51, 0x42, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLiveKeyFrame(c.codec, c.bytes.data(), int(c.bytes.size())), c.key)
            << int(c.codec) << " " << int(c.bytes.size());
}

TEST_F(MediaPlayerTest, ForwardsKeysAndMouseToTheControllingClient)
{
    auto player = makePlayer(QRect(0, 0, 1600, 900));
    // Nothing is forwarded while closed.
    QKeyEvent closedKey(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(player.get(), &closedKey);
    EXPECT_TRUE(clients.named("mouse-event").empty());

    ASSERT_TRUE(player->openLive(true, 640, 480, 0)); // 4:3 on 16:9: drawn 1200 x 900 at x 200
    ASSERT_EQ(player->width(), 1600);

    const std::pair<Qt::Key, unsigned> keys[] = {{Qt::Key_A, 0x41}, {Qt::Key_F5, VK_F5}, {Qt::Key_Left, VK_LEFT}};
    for (auto [key, vk] : keys) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent repeatUp(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(player.get(), &down);
        QCoreApplication::sendEvent(player.get(), &repeatUp); // auto-repeat release: dropped
        QCoreApplication::sendEvent(player.get(), &up);
    }
    auto events = clients.named("mouse-event");
    ASSERT_EQ(events.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(events[i].toAll);
        EXPECT_EQ(events[i].message["type"].asInt(), 1);
        EXPECT_EQ(events[i].message["event"].asInt(), i % 2 == 0 ? 0 : 2);
        EXPECT_EQ(events[i].message["vk"].asUInt(), keys[i / 2].second);
    }

    auto mouse = [&](QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::NoButton) {
        QMouseEvent e(type, QPointF(p), QPointF(p), button, button == Qt::NoButton ? Qt::NoButton : button,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(player.get(), &e);
    };
    clients.sent.clear();
    mouse(QEvent::MouseMove, {800, 450});
    mouse(QEvent::MouseMove, {800, 450}); // same point: one event
    mouse(QEvent::MouseMove, {100, 450}); // in the band: nothing sent
    mouse(QEvent::MouseButtonPress, {200, 0}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {1399, 899}, Qt::LeftButton);
    mouse(QEvent::MouseButtonPress, {800, 450}, Qt::RightButton);
    QWheelEvent wheel(QPointF(800, 450), QPointF(800, 450), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(player.get(), &wheel);
    events = clients.named("mouse-event");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].message["event"].asInt(), 32769);
    EXPECT_DOUBLE_EQ(events[0].message["x"].asDouble(), 0.5);
    EXPECT_EQ(events[1].message["event"].asInt(), 32770);
    EXPECT_DOUBLE_EQ(events[1].message["x"].asDouble(), 0.0);
    EXPECT_DOUBLE_EQ(events[1].message["y"].asDouble(), 0.0);
    EXPECT_EQ(events[2].message["event"].asInt(), 32772);
    EXPECT_NEAR(events[2].message["x"].asDouble(), 1.0, 0.001);
    EXPECT_NEAR(events[2].message["y"].asDouble(), 1.0, 0.002);
    EXPECT_EQ(events[3].message["event"].asInt(), 32776);
    EXPECT_EQ(events[4].message["event"].asInt(), 34816);
    EXPECT_EQ(events[4].message["mouseDelta"].asUInt(), 0xFF880000u);
    for (const auto& e : events) {
        EXPECT_FALSE(e.toAll);
        EXPECT_EQ(e.message["type"].asInt(), 0);
    }
    player->close();
}

TEST_F(MediaPlayerTest, ATouchAfterARotationMapsOntoThePictureTheScreenStillShows)
{
    auto player = makePlayer(QRect(0, 0, 1600, 900));
    ASSERT_TRUE(player->openLive(true, 320, 240, 0));
    CVideoStatic* surface = player->surface();
    auto paintedAt = [&](int rotation) {
        const CVideoStatic::Placement placed = surface->paintedPlacement();
        return placed.shown && placed.rotation == rotation;
    };
    // Unturned, 320 x 240 is drawn fitted at 1200 x 900 from x 200.
    push(*player, fixtures()["h264"]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintedAt(0); }, 30000)) << "no picture was painted";
    const CVideoStatic::Placement placed = surface->paintedPlacement();
    EXPECT_EQ(placed.windowWidth, 1600);
    EXPECT_EQ(placed.pictureWidth, 320);
    EXPECT_EQ(placed.pictureHeight, 240);

    auto moveTo = [&](QPoint p) {
        clients.sent.clear();
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(player.get(), &e);
        const auto events = clients.named("mouse-event");
        return events.empty() ? std::optional<Json::Value>() : std::optional<Json::Value>(events[0].message);
    };
    // Turned a quarter, the picture would be 675 x 900 from x 462; until a
    // paint shows it turned, the screen shows it unturned and touches map so.
    player->setRotation(90);
    auto sent = moveTo({1100, 450});
    ASSERT_TRUE(sent);
    EXPECT_NEAR((*sent)["x"].asDouble(), 0.75, 0.001);
    EXPECT_NEAR((*sent)["y"].asDouble(), 0.5, 0.002);
    sent = moveTo({210, 450}); // on the unturned picture, outside the turned one
    ASSERT_TRUE(sent);
    EXPECT_NEAR((*sent)["x"].asDouble(), 10.0 / 1200, 0.001);

    // The next paint shows it turned: the picture's top-left corner is at
    // the screen's top right, and the band left of x 462 is outside.
    push(*player, fixtures()["h264"]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paintedAt(90); }, 30000)) << "no turned picture was painted";
    sent = moveTo({1100, 10});
    ASSERT_TRUE(sent);
    EXPECT_NEAR((*sent)["x"].asDouble(), 10.0 / 900, 0.002);
    EXPECT_NEAR((*sent)["y"].asDouble(), 1.0 - (1100 - 462.5) / 675.0, 0.003);
    EXPECT_FALSE(moveTo({211, 450}));
    player->close();
    EXPECT_FALSE(surface->paintedPlacement().shown); // a closed player shows no picture
}

TEST_F(MediaPlayerTest, TheCloseCornerStopsTheMediaBeforeTheReleaseIsForwarded)
{
    auto player = makePlayer(QRect(0, 0, 1600, 900));
    ASSERT_TRUE(player->openLive(true, 1600, 900, 0));
    auto click = [&](QPoint p) {
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(p), QPointF(p), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(p), QPointF(p), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(player.get(), &down);
        QCoreApplication::sendEvent(player.get(), &up);
    };
    click({1600 - 33, 0}); // one pixel left of the corner
    EXPECT_TRUE(clients.named(kForceStop).empty());
    EXPECT_EQ(screenActivities, 0);
    order.clear();

    click({1600 - 1, 0});
    const std::vector<std::string> expected = {"mouse-event", kForceStop, "UM_CLOSE_PLAYER", "mouse-event"};
    EXPECT_EQ(order, expected); // press, then the corner's actions, then the release
    EXPECT_EQ(screenActivities, 1);
    ASSERT_EQ(clients.named(kForceStop).size(), 1u);
    EXPECT_TRUE(clients.named(kForceStop)[0].toAll);
    EXPECT_TRUE(clients.named(kForceStop)[0].message.isObject());
    EXPECT_EQ(clients.named(kForceStop)[0].message.size(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mainWindow.received[UM_CLOSE_PLAYER] == 1; }, 30000));

    // A double click also reports screen activity.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(800, 450), QPointF(800, 450), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(player.get(), &dbl);
    EXPECT_EQ(screenActivities, 2);
    player->close();
}
