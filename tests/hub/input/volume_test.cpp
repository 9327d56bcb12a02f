// MsgVolume on the test sound server's default sink (a null sink): the
// level, the unmute rule and the ignored values, read back from the server.
#include "hub/input/input_messages.h"
#include "recording_context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(PulseVolume, MsgVolumeSetsTheDefaultSink)
{
    // Only the test command's private server: never the session's own sound.
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no test sound server (PULSE_SERVER)";
    auto volume = createPulseMasterVolume();
    if (!volume->readVolume())
        GTEST_SKIP() << "the test sound server does not answer";
    RecordingContext context;
    context.realVolume = volume.get();

    struct Case {
        bool mutedBefore;
        int volume;
        int percentAfter;
        bool mutedAfter;
    };
    const Case cases[] = {
        {false, 35, 35, false},
        {true, 0, 0, true},     // 0 while muted stays muted
        {true, 50, 50, false},  // any other level unmutes
        {false, 100, 100, false},
        {false, 150, 80, false},  // outside 0..100: ignored
        {true, -1, 80, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system("pactl set-sink-volume @DEFAULT_SINK@ 80%"), 0);
        ASSERT_EQ(std::system(c.mutedBefore ? "pactl set-sink-mute @DEFAULT_SINK@ 1" :
                                              "pactl set-sink-mute @DEFAULT_SINK@ 0"), 0);
        Json::Value message(Json::objectValue);
        message["volume"] = c.volume;
        EXPECT_FALSE(handleMsgVolume(message, context));
        auto state = volume->readVolume();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->percent, c.percentAfter) << c.volume;
        EXPECT_EQ(state->muted, c.mutedAfter) << c.volume;
    }
    // What the server's own tool shows for 35.
    Json::Value message(Json::objectValue);
    message["volume"] = 35;
    handleMsgVolume(message, context);
    std::string shown = run("pactl get-sink-volume @DEFAULT_SINK@");
    EXPECT_NE(shown.find("/  35%"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("/  36%"), std::string::npos) << shown;
}
