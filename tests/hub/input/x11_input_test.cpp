// The XTest injector and the input messages on the test X server: where the
// pointer lands, which button and key events a window of ours receives.
#include "hub/input/input_injection.h"
#include "hub/input/input_messages.h"
#include "recording_context.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>
#include <thread>
// Xlib last: its macros (None, Bool) clash with the headers above.
#include "x_test_window.h"
#include "../../wait_until.h"

#include <X11/extensions/Xrandr.h>

namespace {

// Bad JSON fails the test with the text shown, but does not stop it: the caller still gets a
// value.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << text;
    return v;
}

// The coordinates are strings pasted in unquoted, so a test decides exactly how each number is
// written, such as "10.4".
std::string pointerJson(int action, bool absolute, const std::string& dx, const std::string& dy)
{
    return "{\"action\":" + std::to_string(action) + ",\"absolute\":" + (absolute ? "true" : "false") +
           ",\"dx\":" + dx + ",\"dy\":" + dy + "}";
}

// Gives each test a fresh injector, context and window on the test server. The injector is
// declared before the context that points to it and so is destroyed after it.
class X11Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because it sets DISPLAY, which the connections opened below depend on. A
        // skip here also keeps the test body from running.
        if (!useTestDisplay())
            GTEST_SKIP() << "no test X server (QV_TEST_DISPLAY)";
        injector_ = createX11InputInjector();
        context_.realInjector = injector_.get();
        window_ = std::make_unique<XTestWindow>(kLeft, kTop, 400, 300);
        ASSERT_TRUE(window_->display());
        width_ = DisplayWidth(window_->display(), DefaultScreen(window_->display()));
        height_ = DisplayHeight(window_->display(), DefaultScreen(window_->display()));
    }

    void mouse(int action, bool absolute, const std::string& dx, const std::string& dy)
    {
        // The handler returns an optional field error, so false means that the message was
        // accepted.
        EXPECT_FALSE(handleMsgMouseEvent(parse(pointerJson(action, absolute, dx, dy)), context_));
    }
    void key(int keyCode) { EXPECT_FALSE(handleMsgKeyEvent(parse("{\"keyCode\":" + std::to_string(keyCode) + "}"), context_)); }

    // The window's corner on the root window. Messages use root coordinates and button events
    // window ones: root (150, 170) is (50, 50) in the window.
    static constexpr int kLeft = 100, kTop = 120;
    std::unique_ptr<InputInjector> injector_;
    RecordingContext context_;
    std::unique_ptr<XTestWindow> window_;
    int width_ = 0, height_ = 0;
};

}  // namespace

TEST_F(X11Input, AbsoluteMoveLandsOnThePixelAsked)
{
    struct Case {
        std::string dx, dy;
        int x, y;
    };
    // Fractions go to the nearest pixel and a half goes up: 960.5 lands on 961, 10.4 on 10. The
    // screen must be wider than 961 pixels for that row to hold.
    const Case cases[] = {
        {"10", "20", 10, 20},
        {std::to_string(width_ - 1), std::to_string(height_ - 1), width_ - 1, height_ - 1},  // last column and row
        {"1", "1", 1, 1},
        {"960.5", "10.4", 961, 10},
        {"5000", "-20", width_ - 1, 0},  // clamped onto the monitor
    };
    for (const Case& c : cases) {
        mouse(4, true, c.dx, c.dy);
        EXPECT_EQ(window_->waitPointer(c.x, c.y), (std::pair {c.x, c.y})) << c.dx << "," << c.dy;
    }
    mouse(4, true, "0", "0");  // a zero move is no move
    // The wait for (0, 0) is meant to run out: it gives a wrong move 200 ms to show, then returns
    // the place where the last case left the pointer.
    EXPECT_EQ(window_->waitPointer(0, 0, std::chrono::milliseconds(200)), (std::pair {width_ - 1, 0}));
    // A motion event differs from a mouse event here: its zero coordinates are a real position,
    // the top left corner.
    EXPECT_TRUE(handleMsgMotionEvent(parse(pointerJson(2, true, "0", "0")), context_) == std::nullopt);
    EXPECT_EQ(window_->waitPointer(0, 0), (std::pair {0, 0}));
}

// Absolute moves are on the primary monitor; a new one is followed soon.
TEST_F(X11Input, AbsoluteMoveFollowsANewPrimaryMonitor)
{
    Display* d = window_->display();
    const Window root = DefaultRootWindow(d);
    mouse(4, true, "10", "20");
    ASSERT_EQ(window_->waitPointer(10, 20), (std::pair {10, 20}));
    XRRMonitorInfo* right = XRRAllocateMonitor(d, 0);
    ASSERT_TRUE(right);
    right->name = XInternAtom(d, "QV_TEST_RIGHT_HALF", False);
    right->primary = True;
    // The right half of the screen. Taking the width as the remainder covers an odd size as well:
    // 1921 pixels split into 960 and 961.
    right->x = width_ / 2;
    right->y = 0;
    right->width = width_ - width_ / 2;
    right->height = height_;
    right->mwidth = 250;
    right->mheight = 280;
    XRRSetMonitor(d, root, right);
    XSync(d, False);
    // The same message now counts from the new monitor's left edge: on a screen 1920 wide, x 10
    // lands on 970.
    const std::pair landing {width_ / 2 + 10, 20};
    // The move is sent again on each try, because one sent before the injector has noticed the new
    // monitor lands at the old place and stays there.
    EXPECT_TRUE(waitUntil(
        [&] {
            mouse(4, true, "10", "20");
            return window_->waitPointer(landing.first, landing.second, std::chrono::milliseconds(20)) == landing;
        },
        std::chrono::seconds(3)));
    // The monitor belongs to the server and would outlast this test, so it is removed. Its name is
    // read from the structure, which is therefore freed afterwards.
    XRRDeleteMonitor(d, root, right->name);
    XSync(d, False);
    XRRFreeMonitors(right);
    EXPECT_TRUE(waitUntil(
        [&] {
            mouse(4, true, "10", "20");
            return window_->waitPointer(10, 20, std::chrono::milliseconds(20)) == std::pair {10, 20};
        },
        std::chrono::seconds(3)));
}

TEST_F(X11Input, RelativeMoveIsExactPixels)
{
    mouse(4, true, "500", "500");
    ASSERT_EQ(window_->waitPointer(500, 500), (std::pair {500, 500}));
    mouse(4, false, "10", "-5");
    EXPECT_EQ(window_->waitPointer(510, 495), (std::pair {510, 495}));
    mouse(4, false, "-3.2", "4.5");
    // From (510, 495), -3.2 counts as -3 and 4.5 as 5, which gives (507, 500).
    EXPECT_EQ(window_->waitPointer(507, 500), (std::pair {507, 500}));
    // The injector's own reading must agree with what the window's separate connection saw.
    auto at = injector_->cursorPosition();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, 507);
    EXPECT_EQ(at->y, 500);
}

TEST_F(X11Input, ClicksReachTheWindowAsButtonEvents)
{
    mouse(1, true, "150", "170");
    EXPECT_EQ(window_->events(2), (std::vector<std::string> {"press 1", "release 1"}));
    EXPECT_EQ(window_->lastButtonAt, (std::pair {150 - kLeft, 170 - kTop}));
    mouse(2, true, "160", "180");
    // Action 2 is a double click: two full press and release pairs of button 1.
    EXPECT_EQ(window_->events(4), (std::vector<std::string> {"press 1", "release 1", "press 1", "release 1"}));
    EXPECT_EQ(window_->lastButtonAt, (std::pair {160 - kLeft, 180 - kTop}));
    mouse(3, true, "170", "190");
    EXPECT_EQ(window_->events(2), (std::vector<std::string> {"press 3", "release 3"}));
    // A pen stroke: down, move, up.
    for (int action : {0, 2, 1})
        EXPECT_FALSE(handleMsgMotionEvent(parse(pointerJson(action, true, "200", std::to_string(200 + action))), context_));
    EXPECT_EQ(window_->events(2), (std::vector<std::string> {"press 1", "release 1"}));
    // The steps use y 200, 202 and 201 in that order, so the release comes at 201, which is row 81
    // of the window. The window does not select motion events, hence only two lines above.
    EXPECT_EQ(window_->lastButtonAt, (std::pair {200 - kLeft, 201 - kTop}));
}

TEST_F(X11Input, WheelSendsWholeNotches)
{
    // Button events go to the window under the pointer, so it is placed over ours first.
    mouse(4, true, "150", "150");
    ASSERT_EQ(window_->waitPointer(150, 150), (std::pair {150, 150}));
    mouse(5, true, "0", "300");
    // The size of the movement does not multiply the notches: 300 is a single click of button 4,
    // the wheel-up button.
    EXPECT_EQ(window_->events(2), (std::vector<std::string> {"press 4", "release 4"}));
    mouse(5, false, "0", "-0.4");
    // Nothing may come, so this waits out the whole 300 ms; the empty settle time is never reached
    // unless an event arrives.
    EXPECT_TRUE(window_->events(1, {}, std::chrono::milliseconds(300)).empty());
    mouse(5, false, "0", "-300");
    EXPECT_EQ(window_->events(2), (std::vector<std::string> {"press 5", "release 5"}));
}

TEST_F(X11Input, KeyCodesArriveAsTheRightKeys)
{
    const std::pair<int, const char*> cases[] = {
        {19, "Up"}, {20, "Down"}, {21, "Left"}, {22, "Right"}, {66, "Return"}, {111, "Escape"}, {135, "F5"},
    };
    for (auto [code, name] : cases) {
        key(code);
        EXPECT_EQ(window_->events(2), (std::vector<std::string> {std::string("key+ ") + name, std::string("key- ") + name}))
            << code;
    }
    const std::pair<int, const char*> chords[] = {{250, "v"}, {251, "c"}, {252, "x"}};
    for (auto [code, letter] : chords) {
        key(code);
        // Control is let go before the letter, unlike the Ctrl+V that follows an input text
        // message, where the letter goes up first.
        EXPECT_EQ(window_->events(4), (std::vector<std::string> {"key+ Control_L", std::string("key+ ") + letter,
                                                                 "key- Control_L", std::string("key- ") + letter}))
            << code;
    }
}

TEST_F(X11Input, VirtualKeysWithModifiersAndKeysMissingFromTheKeymap)
{
    EXPECT_FALSE(handleMsgKeyEventEx(parse(R"({"keyCode":65,"shift":true})"), context_));
    // The window names a key by its unshifted symbol, so Shift with A still reads "a"; the Shift_L
    // lines show the modifier.
    EXPECT_EQ(window_->events(4), (std::vector<std::string> {"key+ Shift_L", "key+ a", "key- Shift_L", "key- a"}));
    // F24 has no key in the test server's keymap: a spare keycode takes it.
    EXPECT_FALSE(handleMsgKeyEventEx(parse(R"({"keyCode":135})"), context_));
    // The same number 135 is F5 in a plain key message: the two messages read their codes from
    // different tables.
    EXPECT_EQ(window_->events(2), (std::vector<std::string> {"key+ F24", "key- F24"}));
    // A code without a keysym sends nothing.
    EXPECT_FALSE(handleMsgKeyEventEx(parse(R"({"keyCode":7})"), context_));
    EXPECT_TRUE(window_->events(1, {}, std::chrono::milliseconds(300)).empty());
}

TEST_F(X11Input, ThreadsInjectingAtOnceLoseNoMotion)
{
    mouse(4, true, "100", "100");
    ASSERT_EQ(window_->waitPointer(100, 100), (std::pair {100, 100}));
    // 400 moves of (1, 2) lead from (100, 100) to (500, 900). The screen must reach beyond that
    // point, or its edge would stop the pointer early.
    constexpr int kThreads = 4, kMoves = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Relative moves add up, so a single one lost or doubled between the threads shifts
            // the final position.
            for (int i = 0; i < kMoves; ++i)
                injectMouse(*injector_, MOUSEEVENTF_MOVE, false, 1, 2);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(window_->waitPointer(100 + kThreads * kMoves, 100 + 2 * kThreads * kMoves),
              (std::pair {100 + kThreads * kMoves, 100 + 2 * kThreads * kMoves}));
}

// Uses no fixture, as it needs no server. Removing DISPLAY affects the whole process, but
// useTestDisplay sets it again for tests that need it.
TEST(X11InputWithoutServer, NothingIsInjectedAndThePositionIsUnknown)
{
    unsetenv("DISPLAY");
    // Creation still yields an object without a server; the failure shows only in what its calls
    // return.
    auto injector = createX11InputInjector();
    const InputEvent move = InputEvent::moveTo(1, 1);
    EXPECT_FALSE(injector->sendInput(std::span(&move, 1)));
    EXPECT_FALSE(injector->cursorPosition());
}
