// The running program on the test X server, driven by a scripted client
// through the real server in a network namespace: where the pointer lands,
// what reaches the clipboard, and input that is dropped.
#include "hub_process_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
// Xlib last: its macros (None, Bool) clash with the headers above.
#include "x_test_window.h"

namespace {

// Asks the CLIPBOARD owner (another process) for UTF-8 text.
std::optional<std::string> readXClipboard(Display* display, Window window)
{
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom property = XInternAtom(display, "QV_TEST_PASTE", False);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    XEvent e;
    while (!XCheckTypedWindowEvent(display, window, SelectionNotify, &e)) {
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        pollfd fd {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 20);
    }
    if (e.xselection.property == None)
        return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    std::string text(data ? reinterpret_cast<char*>(data) : "", count);
    if (data)
        XFree(data);
    return text;
}

// The program on the test X server (input, clipboard) and sound server.
class HubOnDisplay : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display || !std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY) and sound server (PULSE_SERVER)";
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        useTestDisplay();
        window_ = std::make_unique<XTestWindow>(100, 120, 400, 300);
        ASSERT_TRUE(window_->display());
        width_ = DisplayWidth(window_->display(), DefaultScreen(window_->display()));
        height_ = DisplayHeight(window_->display(), DefaultScreen(window_->display()));
        HubOptions options;
        options.display = display;
        // No start window over the test window.
        options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n";
        startHub(options);
    }

    static Json::Value move(const Json::Value& dx, const Json::Value& dy)
    {
        Json::Value m(Json::objectValue);
        m["action"] = 4;
        m["absolute"] = true;
        m["dx"] = dx;
        m["dy"] = dy;
        return m;
    }

    std::unique_ptr<XTestWindow> window_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace

TEST_F(HubOnDisplay, PointerLandsOnThePixelAskedAndBadInputIsDropped)
{
    auto controller = registered(true, "C");
    struct Case {
        Json::Value dx, dy;
        int x, y;
    };
    const Case cases[] = {
        {10, 20, 10, 20},
        {width_ - 1, 33, width_ - 1, 33},  // the last column
        {0, height_ - 1, 0, height_ - 1},  // the last row
        {960.5, 10.4, 961, 10},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(controller->send(fullName("MsgMouseEvent"), move(c.dx, c.dy)));
        EXPECT_EQ(window_->waitPointer(c.x, c.y), (std::pair {c.x, c.y})) << c.x << "," << c.y;
    }

    // A wrongly typed field drops the message; the connection stays.
    ASSERT_TRUE(controller->send(fullName("MsgMouseEvent"), move("300", 400)));
    EXPECT_TRUE(hub_.waitForLog("MsgMouseEvent dropped: field \"dx\""));
    EXPECT_EQ(window_->pointer(), (std::pair {961, 10}));
    ASSERT_TRUE(controller->send(fullName("MsgMouseEvent"), move(123, 45)));
    EXPECT_EQ(window_->waitPointer(123, 45), (std::pair {123, 45}));

    // A connection that never announced itself drives nothing.
    auto stranger = connect();
    ASSERT_TRUE(stranger->send(fullName("MsgMouseEvent"), move(500, 500)));
    EXPECT_TRUE(hub_.waitForLog("unregistered client, dropped: com.vantrel.tq.msg.MsgMouseEvent"));
    EXPECT_EQ(window_->pointer(), (std::pair {123, 45}));
}

TEST_F(HubOnDisplay, InputTextLeavesExactlyTheTextOnTheClipboardThenPastes)
{
    auto controller = registered(true, "C");
    const std::string text = "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C "
                             "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4 \xF0\x9F\x98\x80";  // 你好，世界 会议室 😀
    Json::Value message(Json::objectValue);
    message["text"] = text;
    ASSERT_TRUE(controller->send(fullName("MsgInputText"), message));
    // Ctrl+V comes only after the clipboard holds the text.
    EXPECT_EQ(window_->events(4),
              (std::vector<std::string> {"key+ Control_L", "key+ v", "key- v", "key- Control_L"}));
    EXPECT_EQ(readXClipboard(window_->display(), window_->window()), text);
}
