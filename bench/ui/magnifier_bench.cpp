// Frame latency of the magnifier in the running program, on the X server:
//
//   show: a client's "MsgGlass" {"action": 1} (the main window's
//         UM_MAGNIFIER) written, to the first magnified frame seen
//   drag: an XTest pointer move of 20 px with the button held, to the frame
//         that follows the hand seen
//
// beside a bare XShm grab of the monitor plus the same 2x smooth QPainter
// scale into a QImage, in the same run. "seen" is an XShm read of a few root
// pixels.
//
// usage: magnifier_bench [frames]   (default 200 of each)
// Needs root (the program runs in a private network namespace), DISPLAY (a
// test X server such as Xvfb, 1920 x 1080, nothing else drawing on it) and
// the built program.
#include <QImage>
#include <QPainter>

#include "hub_harness.h"
#include "latency_series.h"
#include "platform/screen_grab.h"
#include "shm_probe.h"

#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Clock = BenchClock;
constexpr unsigned long kBehind = 0x3366CC;
constexpr unsigned long kSquare = 0xE0C020;  // 940..980 x 520..560 on the desktop

int fail(const std::string& why)
{
    std::fprintf(stderr, "magnifier_bench: %s\n", why.c_str());
    return 1;
}

Window colourWindow(Display* x, unsigned long rgb, int left, int top, int width, int height)
{
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    Window w = XCreateWindow(x, DefaultRootWindow(x), left, top, unsigned(width), unsigned(height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
                             &attributes);
    XMapRaised(x, w);
    XSync(x, False);
    return w;
}

int run(int frames)
{
    HubHarness harness(QV_PROGRAM_DIR);
    std::string why;
    if (!harness.check({.display = true, .screenWidth = 1920, .screenHeight = 1080}, why))
        return fail(why);
    const std::string displayName = std::getenv("DISPLAY");
    Display* x = XOpenDisplay(displayName.c_str());
    if (!x || !XShmQueryExtension(x))
        return fail("cannot open the X display or it has no XShm");
    const Window behind = colourWindow(x, kBehind, 0, 0, 1920, 1080);
    const Window square = colourWindow(x, kSquare, 940, 520, 40, 40);

    std::unique_ptr<TestClient> controller;
    if (!harness.startControlled({.profile = kMeasuringProfile, .display = displayName}, controller, why))
        return fail(why);
    TestClient& client = *controller;
    const std::string glass = fullName("MsgGlass");
    auto action = [](int a) {
        Json::Value m(Json::objectValue);
        m["action"] = a;
        return m;
    };

    ShmProbe probe(x);
    auto pump = [] {};
    auto is = [](unsigned long rgb) { return [rgb](unsigned long p) { return p == rgb; }; };
    LatencySeries bare("bare XShm grab + 2x QPainter scale");
    LatencySeries show("MsgGlass 1 written -> first frame seen");
    LatencySeries drag("XTest drag move -> its frame seen");
    QImage scaled(1920, 1080, QImage::Format_RGB32);

    // Show: at 2.0 about the centre the square spans 920..1000, so (990, 540)
    // turns from the desktop's colour to the square's.
    for (int i = 0; i < frames; ++i) {
        auto begin = Clock::now();
        const QImage screen = grabPrimaryMonitor();
        {
            QPainter painter(&scaled);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(scaled.rect(), screen, QRect(480, 270, 960, 540));
        }
        bare.values.push_back(microseconds(Clock::now() - begin));

        begin = Clock::now();
        client.send(glass, action(1));
        if (waitForPixel(probe, 990, 540, is(kSquare), pump))
            show.values.push_back(microseconds(Clock::now() - begin));
        else
            ++show.lost;
        client.send(glass, action(0));
        if (!waitForPixel(probe, 990, 540, is(kBehind), pump))
            return fail("the magnifier did not go");
    }

    // Drag: 20 px of the hand move the square's picture 20 px; the pixel just
    // beyond its leading edge turns.
    client.send(glass, action(1));
    if (!waitForPixel(probe, 990, 540, is(kSquare), pump))
        return fail("the magnifier did not come");
    int left = 920;  // the square's left edge on the screen
    for (int done = 0; done < frames;) {
        const int direction = (done / 20) % 2 == 0 ? 1 : -1;
        int hand = 960;
        XTestFakeMotionEvent(x, -1, hand, 300, 0);
        XTestFakeButtonEvent(x, 1, True, 0);
        XSync(x, False);
        for (int k = 0; k < 20 && done < frames; ++k, ++done) {
            hand += 20 * direction;
            left += 20 * direction;
            const int probeX = direction > 0 ? left + 70 : left + 10;
            const auto begin = Clock::now();
            XTestFakeMotionEvent(x, -1, hand, 300, 0);
            XFlush(x);
            if (waitForPixel(probe, probeX, 540, is(kSquare), pump))
                drag.values.push_back(microseconds(Clock::now() - begin));
            else
                ++drag.lost;
        }
        XTestFakeButtonEvent(x, 1, False, 0);
        XSync(x, False);
    }
    client.send(glass, action(0));

    std::printf("magnifier frames on %s, %d of each\n", displayName.c_str(), frames);
    bare.print();
    show.print();
    drag.print();
    const double bareP50 = bare.at(0.5);
    std::printf("show p50 / bare p50: %.2f (goal: at most 3)\n", bareP50 > 0 ? show.at(0.5) / bareP50 : 0.0);
    std::printf("drag frame p50: %.1f ms (goal: under 16 ms); p99 %.1f ms\n", drag.at(0.5) / 1000,
                drag.at(0.99) / 1000);
    XDestroyWindow(x, square);
    XDestroyWindow(x, behind);
    XSync(x, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    return run(frames);
}
