// "MsgVolume" from a client of the running program reaches the test sound
// server's default sink (a null sink). Its own binary: it holds the sink's
// lock, not the display's.
#include "hub_process_fixture.h"
#include "../../wait_until.h"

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

TEST_F(HubProcessTest, MsgVolumeSetsTheDefaultSink)
{
    // Only the test command's private server: never the session's own sound.
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no test sound server (PULSE_SERVER)";
    ASSERT_EQ(std::system("pactl set-sink-volume @DEFAULT_SINK@ 80% && pactl set-sink-mute @DEFAULT_SINK@ 1"), 0);
    startHub();
    auto controller = registered(true, "C");
    Json::Value message(Json::objectValue);
    message["volume"] = 35;
    ASSERT_TRUE(controller->send(fullName("MsgVolume"), message));
    std::string shown;
    waitUntil([&] {
        shown = run("pactl get-sink-volume @DEFAULT_SINK@");
        return shown.find("/  35%") != std::string::npos;
    }, std::chrono::seconds(30));
    EXPECT_NE(shown.find("/  35%"), std::string::npos) << shown;
    // A level other than 0 unmutes.
    EXPECT_NE(run("pactl get-sink-mute @DEFAULT_SINK@").find("no"), std::string::npos);
}
