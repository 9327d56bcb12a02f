// Live video from a scripted client of the running program, on the test X
// server: the pictures reach the screen, another client's packets do not,
// and the sender leaving closes the player.
#include "hub_process_fixture.h"
#include "media_fixtures.h"
#include "platform/screen_grab.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

class HubLiveVideoTest : public HubProcessTest {
protected:
    void SetUp() override
    {
        display_ = std::getenv("QV_TEST_DISPLAY");
        if (!display_ || !*display_)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        HubProcessTest::SetUp();
    }

    // The colour at the centre of the primary monitor, as the X server has it.
    std::string centreColour()
    {
        setenv("DISPLAY", display_, 1);
        const QImage screen = grabPrimaryMonitor();
        if (screen.isNull())
            return "none";
        const QRgb p = screen.pixel(screen.width() / 2, screen.height() / 2);
        if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60)
            return "red";
        if (qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60)
            return "green";
        return "other";
    }
    // Waits until the centre shows one of `colours`.
    bool waitForCentre(std::initializer_list<const char*> colours)
    {
        return waitUntil([&] {
            const std::string now = centreColour();
            return std::find(colours.begin(), colours.end(), now) != colours.end();
        }, std::chrono::seconds(30));
    }

    const char* display_ = nullptr;
    TempFolder folder_;
};

void sendPackets(TestClient& client, const std::vector<PacketBytes>& packets)
{
    for (const PacketBytes& p : packets) {
        ASSERT_TRUE(client.send(kMessageClassPrefix + std::string("MsgLiveData"), Json::Value(Json::objectValue),
                                p.data(), int(p.size())));
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

} // namespace

TEST_F(HubLiveVideoTest, ASendersStreamShowsFullScreenAndEndsWithIt)
{
    const std::string red = folder_.file("red.h264"), green = folder_.file("green.h264");
    ASSERT_TRUE(makeVideoFixture(red, "h264", "color=c=red:s=640x360:r=30"));
    ASSERT_TRUE(makeVideoFixture(green, "h264", "color=c=0x00FF00:s=640x360:r=30"));
    const auto redPackets = readPackets(red), greenPackets = readPackets(green);
    ASSERT_EQ(redPackets.size(), 30u);

    HubOptions options;
    options.display = display_;
    startHub(options);
    auto sender = registered(true, "SENDER");
    auto other = registered(false, "OTHER");
    ASSERT_NE(centreColour(), "red");

    Json::Value open(Json::objectValue);
    open["width"] = 640;
    open["height"] = 360;
    open["pixelFormat"] = 1; // B,G,R,A
    open["codecId"] = 0;     // H.264
    ASSERT_TRUE(sender->send(fullName("MsgLiveOpen"), open));
    // Right behind the open, as a phone sends them: the stream's only SPS
    // and PPS may reach the hub before the player has opened.
    sendPackets(*sender, redPackets);
    EXPECT_TRUE(waitForCentre({"red"})) << hub_.log();

    // Another client's packets are not spliced in.
    sendPackets(*other, greenPackets);
    EXPECT_TRUE(hub_.waitForLog("not the live video sender"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(centreColour(), "red");

    // The sender leaves: the player closes and the screen goes back.
    sender.reset();
    EXPECT_TRUE(hub_.waitForLog("player cleared")) << hub_.log();
    EXPECT_TRUE(waitForCentre({"other", "none"}));
}
