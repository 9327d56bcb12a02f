// The encode service behind the hub's interface: packets reach the hub's
// callbacks, a callback may remove itself, closeAll voids every handle and a
// later registration streams again, and shutdown leaves an inert component.
#include "media/screen_encode_component.h"
#include "screen_encode_test_support.h"
#include "../wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Drives ScreenEncodeComponent over a fake 320 x 240 source and counts what its callbacks receive.
// addConsumer starts or joins the stream and returns a handle, packets then arrive while the test
// thread polls the counters, and removing the last consumer, closeAll or shutdown ends the stream
// with a stop call. The counters are atomic because callbacks and test run on different threads.
struct Counts {
    std::atomic<int> packets{0}, keyFrames{0}, stops{0};
    components::ScreenEncodeCallback callback()
    {
        // The callback keeps a pointer to this object, so the consumer must be removed or the
        // stream closed before a Counts goes away.
        return [this](int kind, const char*, int size, bool keyFrame) {
            if (kind == kScreenEncodePacket && size > 0) {
                ++packets;
                keyFrames += keyFrame ? 1 : 0;
            } else if (kind == kScreenEncodeStopped) {
                ++stops;
            }
        };
    }
};

ScreenEncodeOptions fastOptions()
{
    ScreenEncodeOptions options;
    options.settings = [] { return ScreenEncodeSettings{30, 0, ""}; };
    options.screenHeight = [] { return 240; };
    // The source's picture is never changed in these tests, so unchanged pictures must be encoded
    // too for packets to keep coming.
    options.skipUnchanged = false;
    return options;
}

TEST(ScreenEncodeComponent, CallbacksGetPacketsAndTheHeaderDescribesTheStream)
{
    FakePictureSource source(320, 240);
    ScreenEncodeComponent component(source, fastOptions());
    Counts counts;
    int64_t handle = component.addConsumer(counts.callback());
    ASSERT_NE(handle, 0);
    Json::Value header;
    ASSERT_TRUE(component.getHeader(header));
    ScreenStreamDescription expected = describeScreenStream(320, 240, ScreenEncodeSettings{30, 0, ""});
    EXPECT_EQ(header["width"].asInt(), expected.width);
    EXPECT_EQ(header["height"].asInt(), expected.height);
    EXPECT_EQ(header["frameRate"].asInt(), expected.frameRate);
    ASSERT_TRUE(waitUntil([&] { return counts.packets.load() >= 3; }, 30s));
    EXPECT_GE(counts.keyFrames.load(), 1);
    component.removeConsumer(handle);
    // Checked without a wait: the stop call has to arrive before removeConsumer returns.
    EXPECT_EQ(counts.stops.load(), 1);
    EXPECT_EQ(source.registered(), 0);
}

TEST(ScreenEncodeComponent, ACallbackMayRemoveItself)
{
    FakePictureSource source(320, 240);
    ScreenEncodeComponent component(source, fastOptions());
    Counts other;
    int64_t otherHandle = component.addConsumer(other.callback());
    std::atomic<int64_t> selfHandle{0};
    std::atomic<int> calls{0};
    selfHandle = component.addConsumer([&](int kind, const char*, int, bool) {
        // Stops are not counted, as the kind is tested before the increment. The removal happens
        // inside the second packet's call, so a third packet would raise the count to 3.
        if (kind == kScreenEncodePacket && ++calls == 2)
            component.removeConsumer(selfHandle.load());
    });
    // Six packets for the other consumer show that the stream went on after the removal and had
    // time to deliver a stray one.
    ASSERT_TRUE(waitUntil([&] { return other.packets.load() >= 6; }, 30s));
    EXPECT_EQ(calls.load(), 2);
    component.removeConsumer(otherHandle);
}

TEST(ScreenEncodeComponent, CloseAllStopsEveryoneAndANewRegistrationStreams)
{
    FakePictureSource source(320, 240);
    ScreenEncodeComponent component(source, fastOptions());
    Counts first, second;
    int64_t a = component.addConsumer(first.callback());
    int64_t b = component.addConsumer(second.callback());
    ASSERT_TRUE(waitUntil([&] { return first.packets.load() >= 1 && second.packets.load() >= 1; }, 30s));
    component.closeAll();
    EXPECT_EQ(first.stops.load(), 1);
    EXPECT_EQ(second.stops.load(), 1);
    Json::Value header;
    EXPECT_FALSE(component.getHeader(header));
    component.removeConsumer(a);  // void handles change nothing
    component.removeConsumer(b);

    Counts third;
    int64_t c = component.addConsumer(third.callback());
    ASSERT_TRUE(waitUntil([&] { return third.packets.load() >= 2; }, 30s));
    component.removeConsumer(c);
}

TEST(ScreenEncodeComponent, ShutdownStopsTheStreamAndLeavesNothingToStart)
{
    FakePictureSource source(320, 240);
    ScreenEncodeComponent component(source, fastOptions());
    Counts counts;
    ASSERT_NE(component.addConsumer(counts.callback()), 0);
    ASSERT_TRUE(waitUntil([&] { return counts.packets.load() >= 1; }, 30s));
    component.shutdown();
    EXPECT_EQ(counts.stops.load(), 1);
    EXPECT_EQ(source.registered(), 0);
    EXPECT_EQ(component.service(), nullptr);
    // A handle of 0 means the registration was refused; the calls that follow need only return
    // without harm.
    EXPECT_EQ(component.addConsumer(counts.callback()), 0);
    Json::Value header;
    EXPECT_FALSE(component.getHeader(header));
    component.requestKeyFrame();
    component.closeAll();
}

}  // namespace
