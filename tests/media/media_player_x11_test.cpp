// The player on a real X display (Xvfb), where its picture is an SDL
// renderer on a native child window: the pointer moved over it without a
// button is forwarded as it moves.
#include "media/media_player.h"
#include "media/sdl_setup.h"
#include "media/video_static.h"
#include "media_fixtures.h"
#include "video_test_support.h"

#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

// Keeps the "mouse-event" messages sent to the controlling client and drops the rest; both vectors
// are touched only under the lock while the test is polling them.
struct MoveRecorder : PlayerClients {
    std::mutex lock;
    std::vector<Json::Value> moves;
    std::vector<int> events;
    void sendToAll(const std::string&, const Json::Value&) override {}
    void sendToControllingClient(const std::string& c, const Json::Value& m) override
    {
        std::lock_guard<std::mutex> locker(lock);
        if (c == "mouse-event")
            events.push_back(m["event"].asInt());
        // A move lands in both lists: its code in events, the whole message in moves.
        if (c == "mouse-event" && m["event"].asInt() == 0x8001)
            moves.push_back(m);
    }
    void sendToClient(int64_t, const std::string&, const Json::Value&) override {}
    std::string controllingTag() override { return {}; }
    // Takes the non-recursive mutex itself, so a caller must not already hold it.
    size_t count()
    {
        std::lock_guard<std::mutex> locker(lock);
        return moves.size();
    }
};

} // namespace

TEST(MediaPlayerX11, HoverMovesOverThePictureAreForwarded)
{
    const char* display = std::getenv("QV_TEST_DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "QV_TEST_DISPLAY is not set";
    // Must come before the application is created, since the xcb platform connects to the display
    // named here; the 1 replaces a DISPLAY already set.
    setenv("DISPLAY", display, 1);
    ensureApplication("xcb");
    ASSERT_TRUE(initSdl());
    TempFolder folder;
    const std::string path = folder.file("red.h264");
    ASSERT_TRUE(makeVideoFixture(path, "h264"));
    const auto packets = readPackets(path);
    {
        // Declared ahead of the player, which is given its address, so it is destroyed after it;
        // the enclosing block ends both before quitSdl().
        MoveRecorder clients;
        MediaPlayerLinks links;
        links.clients = &clients;
        links.primaryScreen = [] { return QRect(0, 0, 640, 480); };
        MediaPlayerOptions options;
        options.closeSleepMs = 0;
        MediaPlayer player(links, options);
        ASSERT_TRUE(player.openLive(true, 320, 240, 0));
        ASSERT_TRUE(player.surface()->drawsOnNativeWindow());
        for (const PacketBytes& p : packets)
            player.pushLivePacket(p.data(), int(p.size()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.livePictures() > 0 && player.isVisible(); }, 10000));
        QTest::qWait(300);

        // A connection of the test's own, so the input comes through the X server instead of being
        // posted to Qt.
        Display* x = XOpenDisplay(display);
        ASSERT_NE(x, nullptr);
        const int points[][2] = {{100, 100}, {200, 150}, {320, 240}, {400, 300}};
        for (const auto& p : points) {
            // Screen -1 means the one the pointer is on, and the coordinates count from its root
            // window, not from the player's.
            XTestFakeMotionEvent(x, -1, p[0], p[1], CurrentTime);
            XFlush(x);
            // Runs the event loop between moves, giving each a chance to be delivered separately.
            QTest::qWait(100);
        }
        // Three of the four moves are enough, which leaves room for one to be lost or merged.
        EXPECT_TRUE(QTest::qWaitFor([&] { return clients.count() >= 3; }, 3000)) << clients.count() << " moves";
        // Buttons still reach the player.
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XFlush(x);
        auto has = [&](int event) {
            std::lock_guard<std::mutex> locker(clients.lock);
            return std::find(clients.events.begin(), clients.events.end(), event) != clients.events.end();
        };
        // Both codes must have arrived, in either order.
        EXPECT_TRUE(QTest::qWaitFor([&] { return has(0x8002) && has(0x8004); }, 3000));
        XCloseDisplay(x);
        player.close();
    }
    quitSdl();
}
