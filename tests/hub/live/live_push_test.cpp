// The live push's counting of starts and stops, the stop of every start at
// the end of client activity, and a start after the encoder was closed.
#include "fake_encoder.h"
#include "hub/components/null_components.h"
#include "hub/components/services.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/live_push.h"
#include "netns.h"
#include "server_harness.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// An encoder that takes its time to start, as x264 does on a large screen.
class SlowStartEncoder final : public components::ScreenEncodeService {
public:
    int64_t addConsumer(components::ScreenEncodeCallback callback) override
    {
        starting = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return inner.addConsumer(std::move(callback));
    }
    void removeConsumer(int64_t handle) override { inner.removeConsumer(handle); }
    void closeAll() override { inner.closeAll(); }
    bool getHeader(Json::Value& out) override { return inner.getHeader(out); }
    void requestKeyFrame() override { inner.requestKeyFrame(); }
    void raiseStop() override { inner.raiseStop(); }
    void shutdown() override { inner.shutdown(); }

    FakeEncoder inner;
    std::atomic<bool> starting{false};
};

// An encoder whose stream description is ready `headerAfter` after the
// registration, while its packets (a key frame first) flow from the start,
// as a real encoder's first picture can come before the start sees it.
class LateHeaderEncoder final : public components::ScreenEncodeService {
public:
    int64_t addConsumer(components::ScreenEncodeCallback callback) override
    {
        const int64_t handle = inner.addConsumer(std::move(callback));
        readyAt_ = std::chrono::steady_clock::now() + headerAfter;
        return handle;
    }
    void removeConsumer(int64_t handle) override { inner.removeConsumer(handle); }
    void closeAll() override { inner.closeAll(); }
    bool getHeader(Json::Value& out) override
    {
        return std::chrono::steady_clock::now() >= readyAt_.load() && inner.getHeader(out);
    }
    void requestKeyFrame() override { inner.requestKeyFrame(); }
    void raiseStop() override { inner.raiseStop(); }
    void shutdown() override { inner.shutdown(); }

    std::chrono::milliseconds headerAfter{100};
    FakeEncoder inner;

private:
    std::atomic<std::chrono::steady_clock::time_point> readyAt_{std::chrono::steady_clock::time_point::max()};
};


TEST(LivePush, StartsAndStopsAreCounted)
{
    FakeEncoder encoder;
    auto recorder = components::makeNullRecorder();
    auto audio = components::makeNullClientAudioPlayer();
    ActionHandler handler(encoder, *recorder, *audio);
    openLivePush(handler, nullptr);
    openLivePush(handler, nullptr);
    closeLivePush(handler, false);
    EXPECT_TRUE(handler.livePushRegistered());
    EXPECT_EQ(encoder.consumerCount(), 1u);
    closeLivePush(handler, false);
    EXPECT_FALSE(handler.livePushRegistered());
    EXPECT_EQ(encoder.consumerCount(), 0u);
    closeLivePush(handler, false);
    EXPECT_EQ(handler.livePushCount, 0);
    EXPECT_EQ(encoder.removes.load(), 1);

    openLivePush(handler, nullptr);
    openLivePush(handler, nullptr);
    handler.stopClientActivity();
    EXPECT_FALSE(handler.livePushRegistered());
    EXPECT_EQ(handler.livePushCount, 0);
}

// A connection's starts end with it; a stop takes the stopping connection's
// own start first, else another one's.
TEST(LivePush, AConnectionsStartsEndWithIt)
{
    FakeEncoder encoder;
    auto recorder = components::makeNullRecorder();
    auto audio = components::makeNullClientAudioPlayer();
    ActionHandler handler(encoder, *recorder, *audio);
    openLivePush(handler, nullptr, 1);
    openLivePush(handler, nullptr, 1);
    openLivePush(handler, nullptr, 2);
    closeLivePushOf(handler, 1);
    EXPECT_EQ(handler.livePushCount, 1);
    EXPECT_TRUE(handler.livePushRegistered());
    closeLivePushOf(handler, 1);  // nothing more of it
    EXPECT_EQ(handler.livePushCount, 1);
    closeLivePush(handler, false, 3);  // takes client 2's
    EXPECT_FALSE(handler.livePushRegistered());
    EXPECT_TRUE(handler.livePushStarts.empty());
    openLivePush(handler, nullptr, 2);
    closeLivePushOf(handler, 2);
    EXPECT_EQ(handler.livePushCount, 0);
    EXPECT_EQ(encoder.consumerCount(), 0u);
}

TEST(LivePush, AStartAfterTheEncoderClosedRegistersAnew)
{
    FakeEncoder encoder;
    auto recorder = components::makeNullRecorder();
    auto audio = components::makeNullClientAudioPlayer();
    ActionHandler handler(encoder, *recorder, *audio);
    openLivePush(handler, nullptr);
    encoder.closeAll();
    openLivePush(handler, nullptr);
    EXPECT_EQ(encoder.adds.load(), 2);
    EXPECT_EQ(encoder.consumerCount(), 1u);
    EXPECT_TRUE(encoder.running());
    handler.stopClientActivity();
    EXPECT_EQ(encoder.consumerCount(), 0u);
}

// What a handshake asks (livePushRegistered) is answered while the encoder
// starts; a stop that comes during the start undoes it.
TEST(LivePush, TheEncoderStartsOutsideTheHandshakesLock)
{
    for (bool stopDuringStart : {false, true}) {
        SlowStartEncoder encoder;
        auto recorder = components::makeNullRecorder();
        auto audio = components::makeNullClientAudioPlayer();
        ActionHandler handler(encoder, *recorder, *audio);
        std::thread start([&] { openLivePush(handler, nullptr); });
        waitUntil([&] { return encoder.starting.load(); }, std::chrono::seconds(30));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(handler.livePushRegistered());
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500)) << stopDuringStart;
        if (stopDuringStart)
            closeLivePush(handler, false);
        start.join();
        EXPECT_EQ(handler.livePushRegistered(), !stopDuringStart);
        EXPECT_EQ(encoder.inner.consumerCount(), stopDuringStart ? 0u : 1u);
        handler.stopClientActivity();
        EXPECT_EQ(encoder.inner.consumerCount(), 0u);
    }
}

// A client gets the stream's description before any of its packets, and
// its first packet is a key frame: what the encoder delivered before the
// description was ready is not sent.
TEST(LivePush, PacketsFollowTheOpenFromAKeyFrame)
{
    NetNamespaces ns;
    std::string why;
    if (!ns.create(why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(ns.addPair(0));
    waitForServerAdapters(ns, 1);
    LateHeaderEncoder encoder;
    auto recorder = components::makeNullRecorder();
    auto audio = components::makeNullClientAudioPlayer();
    ActionHandler handler(encoder, *recorder, *audio);
    EventLog events;
    MessageServer server;
    server.setListener(&events);
    uint32_t address = 0;
    ASSERT_TRUE(startIn(ns, server, address));
    TestClient client(ns.clientNs(), "198.18.0.1");
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.next());  // "MsgServerInfo"
    Json::Value info(Json::objectValue);
    info["uniqueId"] = "VIEWER";
    info["admin"] = false;
    ASSERT_TRUE(client.sendClientInfo(info));
    ASSERT_TRUE(waitUntil([&] { return events.count(kServerEventConnected) == 1; }, std::chrono::seconds(30)));

    openLivePush(handler, &server);
    ASSERT_TRUE(handler.livePushRegistered());
    const std::string prefix = kMessageClassPrefix;
    bool opened = false;
    int packets = 0;
    while (packets < 20) {
        auto frame = client.next(10000);
        ASSERT_TRUE(frame) << "after " << packets << " packets";
        if (frame->className == prefix + "MsgLiveOpen") {
            EXPECT_EQ(packets, 0) << "a second description";
            opened = true;
        } else if (frame->className == prefix + "MsgLiveData") {
            ASSERT_TRUE(opened) << "a packet before the description";
            if (packets == 0)
                EXPECT_TRUE(frame->message["keyFrame"].asBool()) << "the first packet is no key frame";
            ++packets;
        }
    }
    EXPECT_GT(encoder.inner.packets.load(), 0);
    handler.stopClientActivity();
    server.stop();
}

}  // namespace
