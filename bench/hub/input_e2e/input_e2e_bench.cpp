// End-to-end pointer latency of the running program: from an absolute
// "MsgMouseEvent" move written by a client on the message connection to the
// pointer being at the new place on the X server, beside the time of a bare
// XTest motion call observed the same way, alternating event by event in
// one run so both see the same load.
//
// usage: hub_input_e2e_bench [events]   (default 2000 of each)
// Needs root (the program runs in a private network namespace on a veth
// adapter, as in the tests), DISPLAY (the X server to drive; use a test
// server such as Xvfb, the pointer jumps about) and the built program.
// "seen" includes one XQueryPointer round trip of the observer, the
// granularity at which it can see the pointer arrive.
#include "hub_harness.h"
#include "latency_series.h"
#include "capture/common/tcp_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = BenchClock;
using Series = LatencySeries;
constexpr auto us = microseconds;

// Polls until the observer sees the pointer at (x, y); false after 2 s.
bool waitPointer(Display* observer, int x, int y)
{
    Window root = DefaultRootWindow(observer), rootReturn, child;
    const auto end = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        int rx, ry, wx, wy;
        unsigned mask;
        XQueryPointer(observer, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        if (rx == x && ry == y)
            return true;
        if (Clock::now() > end)
            return false;
    }
}

Json::Value absoluteMove(int x, int y)
{
    Json::Value m(Json::objectValue);
    m["action"] = 4;
    m["absolute"] = true;
    m["dx"] = x;
    m["dy"] = y;
    return m;
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "hub_input_e2e_bench: %s\n", why.c_str());
    return 1;
}

int run(int events)
{
    HubHarness harness(QV_PROGRAM_DIR);
    std::string why;
    if (!harness.check({.display = true}, why))
        return fail(why);
    const char* display = std::getenv("DISPLAY");
    Display* observer = XOpenDisplay(nullptr);
    Display* injector = XOpenDisplay(nullptr);
    if (!observer || !injector)
        return fail("cannot open the X display");
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(injector, &eventBase, &errorBase, &major, &minor))
        return fail("the X server has no XTest extension");

    std::unique_ptr<TestClient> client;
    if (!harness.startControlled({.profile = kMeasuringProfile, .display = display}, client, why))
        return fail(why);
    // The client's own Nagle delay (a small write waiting for the ACK of the
    // previous one) is not the program's: send each frame at once.
    int on = 1;
    setsockopt(client->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::string mouse = fullName("MsgMouseEvent");
    // One move through the program first: its X connection opens on first use.
    client->send(mouse, absoluteMove(5, 5));
    if (!waitPointer(observer, 5, 5))
        return fail("the program does not move the pointer");

    Series bare("bare XTest motion -> pointer seen");
    Series endToEnd("MsgMouseEvent written -> pointer seen");
    const int screen = DefaultScreen(injector);
    int lastX = 5, lastY = 5;
    auto nextTarget = [&](int i) {
        int x = 200 + (i * 37) % 1200, y = 150 + (i * 53) % 700;
        if (x == lastX && y == lastY)
            ++x;
        lastX = x;
        lastY = y;
        return std::pair {x, y};
    };
    for (int i = 0; i < events; ++i) {
        auto [x, y] = nextTarget(2 * i);
        auto begin = Clock::now();
        XTestFakeMotionEvent(injector, screen, x, y, CurrentTime);
        XFlush(injector);
        if (waitPointer(observer, x, y))
            bare.values.push_back(us(Clock::now() - begin));
        else
            ++bare.lost;

        std::tie(x, y) = nextTarget(2 * i + 1);
        // Packed before the clock starts: the time is from the write on.
        auto frame = MessageServer::packMessage(mouse, absoluteMove(x, y), nullptr, 0);
        begin = Clock::now();
        TcpSend(client->fd(), frame->getLen(), frame->getBuffer());
        if (waitPointer(observer, x, y))
            endToEnd.values.push_back(us(Clock::now() - begin));
        else
            ++endToEnd.lost;
    }
    std::printf("pointer latency on %s, %d events each, alternating\n", display, events);
    bare.print();
    endToEnd.print();
    XCloseDisplay(observer);
    XCloseDisplay(injector);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int events = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    return run(events);
}
