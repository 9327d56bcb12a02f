// The black screen and the annotation overlay of the running program, driven
// by a scripted client: on the test X server (no compositing manager: the
// overlay is opaque over a snapshot) and on a private X server with xcompmgr
// (translucent: the live window behind shows through the veil).
#include "hub_process_fixture.h"
#include "x_screen_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr unsigned long kBehind = 0x3366CC;  // the window behind the program's windows
constexpr long kRedRgb = 0xFF0000;
// The start window stays away: nothing but the tools over the window behind.
constexpr const char* kNoStartWindow = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n";

Json::Value action(int value)
{
    Json::Value m(Json::objectValue);
    m["action"] = value;
    return m;
}

Json::Value motion(int action, int x, int y)
{
    Json::Value m(Json::objectValue);
    m["action"] = action;
    m["absolute"] = true;
    m["dx"] = x;
    m["dy"] = y;
    return m;
}

// The states a client hears of `shortName` within `ms`.
std::vector<int> statesOf(TestClient& client, const std::string& shortName, size_t count)
{
    // Until `count` states came (30 s at most), then 500 ms more for any
    // that should not come.
    std::vector<int> out;
    const std::string name = kMessageClassPrefix + shortName;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool counted = false;
    for (;;) {
        if (!counted && out.size() >= count) {
            counted = true;
            end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return out;
        auto frame = client.next(int(left.count()));
        if (!frame)
            return out;
        if (frame->className == name)
            out.push_back(frame->message["state"].asInt());
    }
}

// Waits until `client` has heard the tool states `expected` ("MsgBrushState 1",
// ...) in this order, other frames between them skipped; false at the deadline.
bool heardStates(TestClient& client, const std::vector<std::string>& expected, int timeoutMs = 30000)
{
    size_t matched = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (matched < expected.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        auto frame = client.next(int(left.count()));
        if (!frame)
            return false;
        const std::string shortName = frame->className.substr(frame->className.rfind('.') + 1);
        if (!frame->message.isObject() || !frame->message.isMember("state"))
            continue;
        const std::string heard = shortName + " " + std::to_string(frame->message["state"].asInt());
        if (heard == expected[matched])
            ++matched;
    }
    return true;
}

// A client's pen along y = 500 from x = 400 to 800.
void penStroke(TestClient& client)
{
    const std::string name = kMessageClassPrefix + std::string("MsgMotionEvent");
    ASSERT_TRUE(client.send(name, motion(0, 400, 500)));
    for (int x = 450; x < 800; x += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(client.send(name, motion(2, x, 500)));
    }
    ASSERT_TRUE(client.send(name, motion(1, 800, 500)));
}

class HubOverlayTest : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        display_ = display;
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        x_ = XOpenDisplay(display);
        ASSERT_NE(x_, nullptr);
        behind_ = std::make_unique<ColourWindow>(x_, kBehind);
    }
    void TearDown() override
    {
        hub_.kill();
        behind_.reset();
        if (x_)
            XCloseDisplay(x_);
    }

    std::string display_;
    Display* x_ = nullptr;
    std::unique_ptr<ColourWindow> behind_;
};

TEST_F(HubOverlayTest, BlackScreenComesOnceAndGoesWithTheController)
{
    HubOptions options;
    options.profile = kNoStartWindow;
    options.display = display_;
    startHub(options);
    auto controller = registered(true, "CTRL");
    auto viewer = registered(false, "VIEW");

    ASSERT_TRUE(controller->send(fullName("MsgScreen"), action(1)));
    ASSERT_TRUE(controller->send(fullName("MsgScreen"), action(1)));
    EXPECT_EQ(statesOf(*viewer, "MsgScreenState", 2), (std::vector<int>{1, 1}));
    EXPECT_TRUE(waitRootRgb(x_, 960, 540, 0x000000, 0));
    EXPECT_EQ(fullScreenWindows(x_, 1920, 1080, behind_->window()), 1);

    ASSERT_TRUE(controller->send(fullName("MsgScreen"), action(0)));
    ASSERT_TRUE(controller->send(fullName("MsgScreen"), action(0)));  // none left: nothing said
    EXPECT_EQ(statesOf(*viewer, "MsgScreenState", 1), std::vector<int>{0});
    EXPECT_TRUE(waitRootRgb(x_, 960, 540, long(kBehind), 0));

    ASSERT_TRUE(controller->send(fullName("MsgScreen"), action(1)));
    EXPECT_EQ(statesOf(*viewer, "MsgScreenState", 1), std::vector<int>{1});
    controller.reset();
    EXPECT_EQ(statesOf(*viewer, "MsgScreenState", 1), std::vector<int>{0});
    EXPECT_TRUE(waitRootRgb(x_, 960, 540, long(kBehind), 0));
    EXPECT_EQ(fullScreenWindows(x_, 1920, 1080, behind_->window()), 0);
}

TEST_F(HubOverlayTest, OverlayDrawsThePenErasesItAndClosesByItsIcon)
{
    HubOptions options;
    options.profile = kNoStartWindow;
    options.display = display_;
    startHub(options);
    auto controller = registered(true, "CTRL");

    ASSERT_TRUE(controller->send(fullName("MsgBrush"), action(1)));
    EXPECT_EQ(statesOf(*controller, "MsgBrushState", 1), std::vector<int>{1});
    EXPECT_TRUE(hub_.waitForLog("BrushWnd: opaque over a snapshot: no compositing manager runs"));
    EXPECT_TRUE(waitRootRgb(x_, 600, 500, long(kBehind), 0));  // the snapshot of what was behind

    penStroke(*controller);
    EXPECT_TRUE(waitRootRgb(x_, 600, 500, kRedRgb, 3)) << std::hex << rootRgb(x_, 600, 500);
    EXPECT_TRUE(closeTo(rootRgb(x_, 600, 530), long(kBehind), 0));

    Json::Value erase = action(4);
    erase["pointRadius"] = 10;
    for (int x = 380; x <= 820; x += 40) {
        erase["pointList"].append(x);
        erase["pointList"].append(500);
    }
    ASSERT_TRUE(controller->send(fullName("MsgBrush"), erase));
    EXPECT_TRUE(waitRootRgb(x_, 600, 500, long(kBehind), 0)) << std::hex << rootRgb(x_, 600, 500);

    // The local mouse draws, and the close icon hides the overlay.
    xtestDrag(x_, {{400, 700}, {500, 700}, {600, 700}, {700, 700}, {800, 700}});
    EXPECT_TRUE(waitRootRgb(x_, 600, 700, kRedRgb, 3)) << std::hex << rootRgb(x_, 600, 700);
    xtestDrag(x_, {{1920 - 26, 26}});
    EXPECT_EQ(statesOf(*controller, "MsgBrushState", 1), std::vector<int>{0});
    EXPECT_TRUE(waitRootRgb(x_, 600, 700, long(kBehind), 0));
}

Json::Value relativeMove(int dx, int dy)
{
    Json::Value m(Json::objectValue);
    m["action"] = 4;
    m["absolute"] = false;
    m["dx"] = dx;
    m["dy"] = dy;
    return m;
}

bool isDark(long rgb) { return rgb >= 0 && ((rgb >> 16) & 0xFF) < 12 && ((rgb >> 8) & 0xFF) < 12 && (rgb & 0xFF) < 12; }

bool waitDark(Display* x, int px, int py, int timeoutMs = 30000)
{
    return waitUntil([&] { return isDark(rootRgb(x, px, py)); }, std::chrono::milliseconds(timeoutMs));
}

TEST_F(HubOverlayTest, SpotlightFollowsThePointerMagnifierTheZoomKeys)
{
    constexpr unsigned long kSquare = 0xE0C020;  // 940..980 x 520..560
    ColourWindow square(x_, kSquare, 940, 520, 40, 40);
    HubOptions options;
    options.profile = kNoStartWindow;
    options.display = display_;
    startHub(options);
    auto controller = registered(true, "CTRL");

    Json::Value spot(Json::objectValue);
    spot["action"] = 1;
    ASSERT_TRUE(controller->send(fullName("MsgSpot"), spot));
    EXPECT_EQ(statesOf(*controller, "MsgSpotState", 1), std::vector<int>{1});
    EXPECT_TRUE(hub_.waitForLog("SpotlightWnd: opaque over a snapshot: no compositing manager runs"));
    // Radius 240 about the centre: the snapshot inside, darkness outside.
    EXPECT_TRUE(waitRootRgb(x_, 760, 540, long(kBehind), 0));
    EXPECT_TRUE(waitDark(x_, 1330, 540));
    // Every second relative move counts: the hole goes 150 to the right once.
    ASSERT_TRUE(controller->send(fullName("MsgMouseEvent"), relativeMove(150, 0)));
    ASSERT_TRUE(controller->send(fullName("MsgMouseEvent"), relativeMove(150, 0)));
    EXPECT_TRUE(waitRootRgb(x_, 1330, 540, long(kBehind), 0)) << std::hex << rootRgb(x_, 1330, 540);
    EXPECT_TRUE(waitDark(x_, 760, 540));

    // The magnifier takes over from the spotlight; ten zoom keys make 3.0.
    ASSERT_TRUE(controller->send(fullName("MsgGlass"), action(1)));
    EXPECT_EQ(statesOf(*controller, "MsgSpotState", 1), std::vector<int>{0});
    EXPECT_TRUE(waitRootRgb(x_, 1010, 540, long(kBehind), 0));  // 2.0: the square spans 920..1000
    EXPECT_TRUE(waitRootRgb(x_, 990, 540, long(kSquare), 0));
    Json::Value key(Json::objectValue);
    key["keyCode"] = 254;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(controller->send(fullName("MsgKeyEvent"), key));
    EXPECT_TRUE(waitRootRgb(x_, 1010, 540, long(kSquare), 0)) << std::hex << rootRgb(x_, 1010, 540);  // 900..1020

    // Off again under a shown overlay: the overlay still takes the pen.
    ASSERT_TRUE(controller->send(fullName("MsgGlass"), action(0)));
    ASSERT_TRUE(controller->send(fullName("MsgBrush"), action(1)));
    ASSERT_TRUE(controller->send(fullName("MsgGlass"), action(1)));
    ASSERT_TRUE(controller->send(fullName("MsgGlass"), action(0)));
    // The pen goes to the overlay once it has said it is shown and the
    // magnifier has come and gone over it.
    EXPECT_TRUE(heardStates(*controller, {"MsgGlassState 0", "MsgBrushState 1", "MsgGlassState 1", "MsgGlassState 0"}));
    penStroke(*controller);
    EXPECT_TRUE(waitRootRgb(x_, 600, 500, kRedRgb, 3)) << std::hex << rootRgb(x_, 600, 500);

    // The controller leaving hides the tools (the start window then comes up).
    ASSERT_TRUE(controller->send(fullName("MsgSpot"), spot));
    EXPECT_TRUE(waitDark(x_, 100, 100));
    auto viewer = registered(false, "VIEW");
    controller.reset();
    std::vector<std::string> heard;
    while (auto frame = viewer->next(3000))
        if (frame->className == fullName("MsgSpotState") || frame->className == fullName("MsgBrushState"))
            heard.push_back(frame->className.substr(frame->className.rfind('.') + 1) + " " +
                            std::to_string(frame->message["state"].asInt()));
    EXPECT_EQ(heard, (std::vector<std::string>{"MsgSpotState 0", "MsgBrushState 0"}));
}

// With a compositing manager on a private X server of its own.
class HubTranslucentOverlayTest : public HubProcessTest {};

TEST_F(HubTranslucentOverlayTest, TheWindowBehindShowsThroughTheVeil)
{
    PrivateXServer server;
    std::string why;
    if (!server.start(true, why))
        GTEST_SKIP() << why;
    ColourWindow behind(server.display(), kBehind);
    HubOptions options;
    options.profile = kNoStartWindow;
    options.display = server.name();
    startHub(options);
    auto controller = registered(true, "CTRL");
    ASSERT_TRUE(controller->send(fullName("MsgBrush"), action(1)));
    EXPECT_EQ(statesOf(*controller, "MsgBrushState", 1), std::vector<int>{1});
    EXPECT_TRUE(hub_.waitForLog("BrushWnd: translucent")) << hub_.log();

    // Premultiplied (20, 20, 20, 20) over the colour: 20 + c x 235 / 255.
    auto veiled = [](unsigned long rgb) {
        long out = 0;
        for (int shift : {0, 8, 16})
            out |= long(20 + ((rgb >> shift) & 0xFF) * 235 / 255) << shift;
        return out;
    };
    EXPECT_TRUE(waitRootRgb(server.display(), 600, 300, veiled(kBehind), 3))
        << std::hex << rootRgb(server.display(), 600, 300) << " want " << veiled(kBehind);
    penStroke(*controller);
    EXPECT_TRUE(waitRootRgb(server.display(), 600, 500, kRedRgb, 3)) << std::hex << rootRgb(server.display(), 600, 500);
    EXPECT_TRUE(closeTo(rootRgb(server.display(), 600, 300), veiled(kBehind), 3));

    // The spotlight: the live window shows through the hole under the veil,
    // darkly (alpha 250 of black) outside it.
    ASSERT_TRUE(controller->send(fullName("MsgSpot"), action(1)));
    EXPECT_EQ(statesOf(*controller, "MsgSpotState", 1), std::vector<int>{1});
    EXPECT_TRUE(hub_.waitForLog("SpotlightWnd: translucent"));
    EXPECT_TRUE(waitRootRgb(server.display(), 960, 540, veiled(kBehind), 3))
        << std::hex << rootRgb(server.display(), 960, 540);
    auto darkened = [](unsigned long rgb) {
        long out = 0;
        for (int shift : {0, 8, 16})
            out |= long(((rgb >> shift) & 0xFF) * 5 / 255) << shift;
        return out;
    };
    EXPECT_TRUE(waitRootRgb(server.display(), 100, 100, darkened(kBehind), 3))
        << std::hex << rootRgb(server.display(), 100, 100);
    hub_.kill();
}

}  // namespace
