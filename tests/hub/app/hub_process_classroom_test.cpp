// The running program's classroom windows on the test X server, opened by
// another program of the same user through the local channel: the timer
// card, the roll-call card, the picture viewer and its close square, and
// the second start window whose code a phone reads off the screen.
#include "hub_process_fixture.h"
#include "platform/quendra.h"
#include "x_window_probe.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// The waits' pace: each look lists the X server's windows or reads the screen.
constexpr auto kLook = 50ms;

// Windows come and go while they are listed: a property read of one that
// has just gone is no reason to end the test program.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

class ClassroomOnDisplay : public HubProcessTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("QV_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY)";
        if (quendra::getFileType("/usr/bin/zbarimg") != 0)
            GTEST_SKIP() << "needs zbarimg (zbar-tools)";
        HubProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        setenv("DISPLAY", display, 1);
        x_ = openTestDisplay(display);
        ASSERT_TRUE(x_);
        XSetErrorHandler(ignoreXErrors);
        screenW_ = DisplayWidth(x_, DefaultScreen(x_));
        screenH_ = DisplayHeight(x_, DefaultScreen(x_));
        HubOptions options;
        options.display = display;
        options.profile = "[DBG]\non=1\nfile=1\n[SET]\nAUTO_HIDE=1\n";
        startHub(options);
    }
    void TearDown() override
    {
        if (x_)
            XCloseDisplay(x_);
    }

    int post(const std::string& dwData, const std::string& text)
    {
        return HubProcess::post(QV_POST_TOOL, {"copydata", dwData, text});
    }

    // The program's viewable top-level window of exactly w x h; 0 when none.
    Window findWindow(int w, int h, XWindowAttributes& found)
    {
        return findProgramWindow(x_, hub_.process()->pid(),
                                 [&](const XWindowAttributes& a) { return a.width == w && a.height == h; }, found);
    }
    bool waitForWindow(int w, int h, bool shown, XWindowAttributes& found)
    {
        return waitUntil([&] { return (findWindow(w, h, found) != 0) == shown; }, 30s, kLook);
    }
    QImage grabRoot(int x, int y, int width, int height) { return grabRootImage(x_, x, y, width, height); }
    // Counts pixels of the card region that are of the card's light grey
    // and that are text (grey 0x696969 or, in the last ten seconds, red).
    void cardPixels(const QImage& card, int& light, int& text)
    {
        light = text = 0;
        for (int y = 0; y < card.height(); y += 3)
            for (int x = 0; x < card.width(); x += 3) {
                const QColor c = card.pixelColor(x, y);
                if (c.red() == 0xF5 && c.green() == 0xF5 && c.blue() == 0xF5)
                    ++light;
                else if (c.green() < 0x90 && c.blue() < 0x90)
                    ++text;
            }
    }

    Display* x_ = nullptr;
    int screenW_ = 0;
    int screenH_ = 0;
};

TEST_F(ClassroomOnDisplay, CardsViewerAndSecondStartWindow)
{
    XWindowAttributes a {};
    // The timer card, centred, counting down from 3 s, closing 3 s after the end.
    ASSERT_EQ(post("200", R"({"action":1,"minute":0,"second":3,"reverse":true})"), 0);
    ASSERT_TRUE(waitForWindow(800, 450, true, a)) << "no timer card";
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(x_, findWindow(800, 450, a), DefaultRootWindow(x_), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, (screenW_ - 800) / 2);
    EXPECT_EQ(y, (screenH_ - 450) / 2);
    // Until the card has painted (mapped is not yet drawn).
    int light = 0, text = 0;
    EXPECT_TRUE(waitUntil([&] {
        cardPixels(grabRoot(x + 20, y + 20, 760, 410), light, text);
        return light > 1000 && text > 50;
    }, 30s, kLook)) << light << " light pixels, " << text << " text pixels on the card";
    EXPECT_TRUE(waitForWindow(800, 450, false, a)) << "the timer never closed";

    // The roll-call card with a Chinese name.
    ASSERT_EQ(post("201", R"({"action":1,"name":"王小明"})"), 0);
    ASSERT_TRUE(waitForWindow(800, 450, true, a)) << "no name card";
    ASSERT_EQ(post("201", R"({"action":0})"), 0);
    EXPECT_TRUE(waitForWindow(800, 450, false, a)) << "the name card stayed";

    // The picture viewer fills the screen; a click on its close square closes it.
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0xC0, 0x40));
    const std::string file = (hub_.root() / "green.png").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(file)));
    ASSERT_EQ(post("202", file), 0);
    ASSERT_TRUE(waitForWindow(screenW_, screenH_, true, a)) << "no picture viewer";
    QColor centre;
    EXPECT_TRUE(waitUntil([&] {
        centre = grabRoot(screenW_ / 2, screenH_ / 2, 1, 1).pixelColor(0, 0);
        return centre == QColor(0x20, 0xC0, 0x40);
    }, 30s, kLook)) << centre.name().toStdString();
    XTestFakeMotionEvent(x_, -1, screenW_ - 32, 32, 0);
    XTestFakeButtonEvent(x_, 1, True, 0);
    XTestFakeButtonEvent(x_, 1, False, 0);
    XFlush(x_);
    EXPECT_TRUE(waitForWindow(screenW_, screenH_, false, a)) << "the close square did not close the viewer";

    // The second start window: its code reads as the connect text.
    ASSERT_EQ(post("203", "1"), 0);
    ASSERT_TRUE(waitForWindow(screenW_, screenH_, true, a)) << "no second start window";
    // Read until the window has painted its code.
    const std::string expected = "{\"action\":\"connect\",\"data\":\"tcp://198.18.0.1:37373\"}\n\n";
    std::string read;
    waitUntil([&] {
        const int side = 144 + 32;
        const QImage code = grabRoot((screenW_ - side) / 2, (screenH_ - side) / 2, side, side);
        QImage padded(side + 80, side + 80, QImage::Format_RGB32);
        padded.fill(Qt::white);
        for (int row = 0; row < side; ++row)
            for (int col = 0; col < side; ++col)
                padded.setPixel(col + 40, row + 40, code.pixel(col, row));
        const std::string qr = (hub_.root() / "qr2.png").string();
        if (!padded.save(QString::fromStdString(qr)))
            return false;
        read = quendra::runCmd("/usr/bin/zbarimg", {"--raw", "-q", qr}, hub_.root().string());
        return read == expected;
    }, 5s, kLook);
    EXPECT_EQ(read, expected);
    ASSERT_EQ(post("203", "0"), 0);
    EXPECT_TRUE(waitForWindow(screenW_, screenH_, false, a)) << "the second start window stayed";
}

}  // namespace
