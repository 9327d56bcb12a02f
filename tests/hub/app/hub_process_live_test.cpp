// Live video from a scripted client of the running program, on the test X
// server: the pictures reach the screen, another client's packets do not,
// and the sender leaving closes the player.
#include "hub_process_fixture.h"
#include "media_fixtures.h"
#include "platform/screen_grab.h"

#include <gtest/gtest.h>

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
    bool waitForCentre(const std::string& colour, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            if (centreColour() == colour)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return centreColour() == colour;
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
    // Packets before the player is open would be dropped, the key frame with them.
    ASSERT_TRUE(hub_.waitForLog("live video opened (640x360)", 10000)) << hub_.log();
    sendPackets(*sender, redPackets);
    EXPECT_TRUE(waitForCentre("red", 10000)) << hub_.log();

    // Another client's packets are not spliced in.
    sendPackets(*other, greenPackets);
    EXPECT_TRUE(hub_.waitForLog("not the live video sender", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(centreColour(), "red");

    // The sender leaves: the player closes and the screen goes back.
    sender.reset();
    EXPECT_TRUE(hub_.waitForLog("player cleared", 10000)) << hub_.log();
    EXPECT_TRUE(waitForCentre("other", 5000) || centreColour() == "none");
}
