// Windows the people in the room must act on come over the full-screen ones:
// the running program under a real window manager (openbox, on a private X
// server), read through the manager's own stacking list.
#include "hub_process_fixture.h"
#include "x_window_probe.h"
// After the Qt headers: Xlib defines names that they use.
#include "../../private_x_server.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <vector>

namespace {

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The managed windows from the bottom of the stack to its top, as the
// window manager keeps them (_NET_CLIENT_LIST_STACKING).
std::vector<Window> stackingOrder(Display* x)
{
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    std::vector<Window> out;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST_STACKING", False), 0, 4096,
                           False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        out.assign(ids, ids + items);
    }
    if (data)
        XFree(data);
    return out;
}

// The topmost mapped managed window, 0 when none.
Window topmostMapped(Display* x, XWindowAttributes& found)
{
    const std::vector<Window> order = stackingOrder(x);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (XGetWindowAttributes(x, *it, &found) && found.map_state == IsViewable)
            return *it;
    return 0;
}

void click(Display* x, int px, int py)
{
    XTestFakeMotionEvent(x, -1, px, py, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XFlush(x);
}

class FrontUnderWindowManager : public HubProcessTest {
protected:
    void SetUp() override
    {
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string why;
        if (!server_.start(false, why) || !server_.startWindowManager(why))
            GTEST_SKIP() << why;
        x_ = server_.display();
        XSetErrorHandler(ignoreXErrors);
        screenW_ = DisplayWidth(x_, DefaultScreen(x_));
        screenH_ = DisplayHeight(x_, DefaultScreen(x_));
    }

    // The program's topmost window is not the full-screen one and is the
    // topmost mapped window of all.
    bool programDialogOnTop(XWindowAttributes& top)
    {
        const Window window = topmostMapped(x_, top);
        return window && windowPid(x_, window) == hub_.process()->pid() &&
               !(top.width == screenW_ && top.height == screenH_);
    }

    bool programDialogMapped()
    {
        for (Window w : stackingOrder(x_)) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable && a.width != screenW_ &&
                windowPid(x_, w) == hub_.process()->pid())
                return true;
        }
        return false;
    }

    PrivateXServer server_;
    Display* x_ = nullptr;
    int screenW_ = 0;
    int screenH_ = 0;
};

TEST_F(FrontUnderWindowManager, SettingsOpenOverTheSecondStartWindow)
{
    HubOptions options;
    options.display = server_.name();
    options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n";
    startHub(options);
    ASSERT_EQ(HubProcess::post(QV_POST_TOOL, {"copydata", "203", "1"}), 0);
    XWindowAttributes top {};
    ASSERT_TRUE(waitUntil([&] {
        const Window w = topmostMapped(x_, top);
        return w && windowPid(x_, w) == hub_.process()->pid() && top.width == screenW_ && top.height == screenH_;
    }, std::chrono::seconds(30))) << "the second start window is not up";

    // Its settings button: 120 x 40, 10 pixels from the right edge, its top
    // 100 pixels above the middle. Pressed until the dialog is up (the
    // window may take a moment to take the pointer).
    EXPECT_TRUE(waitUntil([&] {
        click(x_, screenW_ - 10 - 60, screenH_ / 2 - 100 + 20);
        return waitUntil([&] { return programDialogOnTop(top); }, std::chrono::seconds(2));
    }, std::chrono::seconds(30))) << "the settings dialog is not the topmost window (the program's dialog is "
        << (programDialogMapped() ? "mapped below)" : "not mapped)");
    hub_.kill();
}

}  // namespace
