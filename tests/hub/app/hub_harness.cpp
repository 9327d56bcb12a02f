/*
 * Brings up the real program in a private network namespace and connects scripted clients to it
 * from a second one. The steps build on each other: namespaces and adapters first, then the
 * program, then connections, each returning false with the reason in `why`. A client counts as
 * registered when the state broadcasts have reached it, which the free functions at the end
 * recognise by class name while they read frames against a deadline.
 */
#include "hub_harness.h"

#include "hub/net/local_ipv4.h"
#include "hub/net/message_server.h"
#include "../../wait_until.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Cuts to whole milliseconds: 0.4 ms left gives 0, and a deadline that has passed by a millisecond
// or more gives a negative number. Callers must handle both.
int millisecondsUntil(Clock::time_point end)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

// Opens its own connection to the X server, so it also proves that the display is reachable.
bool screenHasSize(const char* display, const HubNeeds& needs, std::string& why)
{
    Display* x = XOpenDisplay(display);
    if (!x) {
        why = std::string("cannot open the X display ") + display;
        return false;
    }
    // Both sizes are read before the connection is closed, because the display must not be used
    // after XCloseDisplay.
    const int width = DisplayWidth(x, DefaultScreen(x)), height = DisplayHeight(x, DefaultScreen(x));
    XCloseDisplay(x);
    // A width of 0 accepts any screen, whatever height was asked for.
    if (needs.screenWidth != 0 && (width != needs.screenWidth || height != needs.screenHeight)) {
        why = "the X screen must be " + std::to_string(needs.screenWidth) + " x " +
              std::to_string(needs.screenHeight) + " (it is " + std::to_string(width) + " x " +
              std::to_string(height) + ")";
        return false;
    }
    return true;
}

}  // namespace

HubHarness::HubHarness(std::string builtProgramDir) : builtProgramDir_(std::move(builtProgramDir)) {}

bool HubHarness::check(const HubNeeds& needs, std::string& why) const
{
    if (needs.display) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            why = "DISPLAY is not set: point it at a test X server (for instance Xvfb :99)";
            return false;
        }
    }
    if (geteuid() != 0) {
        why = "needs root to run the program in a private network namespace";
        return false;
    }
    if (!std::filesystem::exists(std::filesystem::path(builtProgramDir_) / "Quorvane3")) {
        why = "the program is not built (" + builtProgramDir_ + "/Quorvane3 missing)";
        return false;
    }
    // An unset DISPLAY has already returned above, so the pointer is not null when the screen is
    // looked at. Without a need for a display, no X server is contacted.
    return !needs.display || screenHasSize(std::getenv("DISPLAY"), needs, why);
}

bool HubHarness::createNamespaces(std::string& why)
{
    if (!ns_.create(why))
        return false;
    if (!ns_.addPair(0)) {
        why = "cannot add the adapter pair 198.18.0.1 - 198.18.0.2";
        return false;
    }
    return waitForAdapters(1, why);
}

bool HubHarness::waitForAdapters(size_t count, std::string& why, int timeoutMs)
{
    // The adapter list is that of the calling thread's namespace, so the thread stays in the
    // program's namespace for the whole wait.
    NetNamespaces::Enter inside(ns_.serverNs());
    size_t up = 0;
    // The count must match exactly: two adapters up do not satisfy a wait for one. `up` keeps the
    // last count seen, for the message below.
    if (waitUntil([&] { return (up = listLocalIPv4().size()) == count; }, std::chrono::milliseconds(timeoutMs)))
        return true;
    why = std::to_string(up) + " adapters up in the program's namespace, not " + std::to_string(count) + ", after " +
          std::to_string(timeoutMs) + " ms";
    return false;
}

bool HubHarness::start(const HubOptions& options, std::string& why)
{
    // The order matters: prepare() creates the folder from which start() launches the program, and
    // a failed prepare() starts nothing.
    return hub_.prepare(builtProgramDir_, options, why) && hub_.start(ns_.serverNs(), why);
}

bool HubHarness::connect(std::unique_ptr<TestClient>& client, std::string& why, int timeoutMs)
{
    client = std::make_unique<TestClient>(ns_.clientNs(), "198.18.0.1");
    if (!client->connected()) {
        why = "cannot connect to the program at 198.18.0.1";
        return false;
    }
    // The greeting is consumed here, so later reads on this client begin with the frame after it.
    const auto first = client->next(timeoutMs);
    if (!first) {
        why = "no first frame from the program within " + std::to_string(timeoutMs) + " ms";
        return false;
    }
    if (first->className != fullName("MsgServerInfo")) {
        why = "the program's first frame is " + first->className + ", not MsgServerInfo";
        return false;
    }
    return true;
}

// Sends the client information after the greeting and takes the state broadcasts as the proof that
// the program accepted it. On failure the client stays with the caller.
bool HubHarness::registered(std::unique_ptr<TestClient>& client, bool admin, const std::string& uniqueId,
                            std::string& why, std::vector<ReceivedFrame>* states)
{
    if (!connect(client, why))
        return false;
    Json::Value info(Json::objectValue);
    info["uniqueId"] = uniqueId;
    info["admin"] = admin;
    if (!client->sendClientInfo(info)) {
        why = uniqueId + ": cannot send its client information";
        return false;
    }
    std::vector<ReceivedFrame> seen;
    readStates(*client, seen);
    // Taken before the move below, which leaves `seen` without a dependable size. `states` is
    // filled even when the set is incomplete, so a caller can see what did arrive.
    const size_t count = seen.size();
    if (states)
        *states = std::move(seen);
    // readStates() keeps one frame per class, so equal sizes mean that each class came.
    if (count != stateClasses().size()) {
        why = uniqueId + ": the state broadcasts did not all come (" + std::to_string(count) + " of " +
              std::to_string(stateClasses().size()) + ")";
        return false;
    }
    return true;
}

bool HubHarness::startControlled(const HubOptions& options, std::unique_ptr<TestClient>& controller,
                                 std::string& why, const std::string& uniqueId)
{
    // Stops at the first step that fails, so `why` tells of that step and the later ones are not
    // tried.
    return createNamespaces(why) && start(options, why) && registered(controller, true, uniqueId, why);
}

std::string fullName(const std::string& shortName) { return kMessageClassPrefix + shortName; }

const std::vector<std::string>& stateClasses()
{
    static const std::vector<std::string> names = {"MsgDrawingBoardState", "MsgBrushState", "MsgSpotState",
                                                   "MsgGlassState", "MsgPhotos"};
    return names;
}

void readStates(TestClient& client, std::vector<ReceivedFrame>& out, int timeoutMs)
{
    const auto& names = stateClasses();
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Frames the caller already had in `out` count neither as duplicates nor towards the end: with
    // 2 in it, reading stops at 7.
    const size_t first = out.size();
    while (Clock::now() < end) {
        // The remainder is cut to whole milliseconds, so 1 is added: with 0.4 ms left the call
        // waits 1 ms instead of 0, at the price of a slight overrun.
        auto frame = client.next(millisecondsUntil(end) + 1);
        if (!frame)
            return;
        // Keeps a frame if its class is one of the five and has not been stored during this call.
        // Repeats and other classes are dropped.
        for (const std::string& name : names)
            if (frame->className == fullName(name) &&
                std::none_of(out.begin() + long(first), out.end(),
                             [&](const ReceivedFrame& f) { return f.className == frame->className; }))
                out.push_back(*frame);
        if (out.size() - first == names.size())
            return;
    }
}

// Frames of other classes are consumed on the way and cannot be read again, so a test that needs
// several classes must ask for them in arrival order. The deadline covers the whole search, not
// each frame.
std::optional<ReceivedFrame> nextOf(TestClient& client, const std::string& shortName, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int left = millisecondsUntil(end);
        if (left <= 0)
            return std::nullopt;
        auto frame = client.next(left);
        if (!frame)
            return std::nullopt;
        if (frame->className == fullName(shortName))
            return frame;
    }
}
