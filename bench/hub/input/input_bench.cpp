// Pointer latency on the X server named by DISPLAY: a bare XTest motion call
// beside the MsgMouseEvent handler (field reading, primary-monitor lookup,
// injection), each measured as the time of the call itself and as the time
// until another X client sees the pointer at the new place.
//
// usage: hub_input_bench [events]   (default 2000 of each)
// "moved" includes one XQueryPointer round trip of the observer, the
// granularity at which it can see the pointer arrive.
#include "hub/input/input_messages.h"
#include "latency_series.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = BenchClock;
using Series = LatencySeries;
constexpr auto us = microseconds;

// The handler's surroundings: no tool window is shown.
class BenchContext final : public InputContext {
public:
    explicit BenchContext(InputInjector& injector) : injector_(injector), volume_(createPulseMasterVolume()) {}
    InputInjector& injector() override { return injector_; }
    MasterVolume& masterVolume() override { return *volume_; }
    bool spotlightShown() override { return false; }
    bool brushShown() override { return false; }
    bool magnifierShown() override { return false; }
    bool photoWallShown() override { return false; }
    void setRemotePenDown(bool) override {}
    bool isCrayvoOpened() override { return false; }
    void setRotateAngle(float) override {}
    void setInputText(const std::string&) override {}
    void nextPage(int) override {}
    void imageZoom(int) override {}
    void setAnime(int) override {}
    void photoWallTurnPage(bool) override {}
    void photoWallZoomIn() override {}
    void photoWallZoomOut() override {}
    void postToPhotoWall(int, intptr_t, intptr_t) override {}
    void magnifierZoomBy(double) override {}
    void postToMainDialog(int, intptr_t, intptr_t, std::any) override {}
    bool setClipboardText(const std::string&) override { return false; }

private:
    InputInjector& injector_;
    std::unique_ptr<MasterVolume> volume_;
};

bool waitPointer(Display* observer, int x, int y)
{
    Window root = DefaultRootWindow(observer), rootReturn, child;
    auto end = Clock::now() + std::chrono::seconds(2);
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

// The i-th target: always a different pixel from the one before.
int targetX(int i) { return 100 + (i % 2) * 600 + (i % 97); }
int targetY(int i) { return 100 + (i % 89); }

}  // namespace

int main(int argc, char** argv)
{
    const int events = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    Display* observer = XOpenDisplay(nullptr);
    Display* bare = XOpenDisplay(nullptr);
    if (!observer || !bare) {
        std::fprintf(stderr, "hub_input_bench: no X server (DISPLAY)\n");
        return 1;
    }
    std::printf("X server %s, %d events each\n", DisplayString(observer), events);

    Series bareCall {"bare XTest motion: call"}, bareMoved {"bare XTest motion: until moved"};
    for (int i = 0; i < events; ++i) {
        auto start = Clock::now();
        XTestFakeMotionEvent(bare, DefaultScreen(bare), targetX(i), targetY(i), CurrentTime);
        XFlush(bare);
        bareCall.values.push_back(us(Clock::now() - start));
        if (!waitPointer(observer, targetX(i), targetY(i))) {
            std::fprintf(stderr, "hub_input_bench: pointer did not arrive\n");
            return 1;
        }
        bareMoved.values.push_back(us(Clock::now() - start));
    }

    auto injector = createX11InputInjector();
    BenchContext context(*injector);
    Series handlerCall {"MsgMouseEvent handler: call"}, handlerMoved {"MsgMouseEvent handler: until moved"};
    for (int i = -1; i < events; ++i) {  // i = -1 connects the injector
        Json::Value message(Json::objectValue);
        message["action"] = 4;
        message["absolute"] = true;
        message["dx"] = double(targetX(i + 1)) + 0.25;
        message["dy"] = double(targetY(i + 1));
        auto start = Clock::now();
        handleMsgMouseEvent(message, context);
        auto called = Clock::now();
        if (!waitPointer(observer, targetX(i + 1), targetY(i + 1))) {
            std::fprintf(stderr, "hub_input_bench: pointer did not arrive\n");
            return 1;
        }
        if (i >= 0) {
            handlerCall.values.push_back(us(called - start));
            handlerMoved.values.push_back(us(Clock::now() - start));
        }
    }
    bareCall.print();
    bareMoved.print();
    handlerCall.print();
    handlerMoved.print();
    XCloseDisplay(bare);
    XCloseDisplay(observer);
    return 0;
}
