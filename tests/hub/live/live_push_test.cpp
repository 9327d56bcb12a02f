// The live push's counting of starts and stops, the stop of every start at
// the end of client activity, and a start after the encoder was closed.
#include "fake_encoder.h"
#include "hub/components/null_components.h"
#include "hub/components/services.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/live_push.h"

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

void waitUntil(const std::atomic<bool>& flag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}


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
        waitUntil(encoder.starting);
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

}  // namespace
