// The live push's counting of starts and stops, the stop of every start at
// the end of client activity, and a start after the encoder was closed.
#include "fake_encoder.h"
#include "hub/components/null_components.h"
#include "hub/components/services.h"
#include "hub/dispatch/action_handler.h"
#include "hub/dispatch/live_push.h"

#include <gtest/gtest.h>

namespace {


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

}  // namespace
