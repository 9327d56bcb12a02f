#pragma once
// The real program in private network namespaces, for the process tests and
// the benchmarks alike: the namespaces with pair 0 (the program's adapter
// 198.18.0.1, the clients' 198.18.0.2), the program started there from a
// throw-away folder (HubProcess), and scripted clients connected from the
// clients' namespace. Every step that can fail says why in a `why` string;
// each wait has a deadline (30 s unless told) that a met condition ends at
// once. The end of the instance ends the program first, then the
// namespaces. One thread uses an instance.
#include "hub_process.h"
#include "netns.h"
#include "server_harness.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a run needs of the calling process besides root and the built program.
struct HubNeeds {
    // DISPLAY names an X server that can be opened.
    bool display = false;
    // The size its default screen must have; 0 x 0: any.
    int screenWidth = 0;
    int screenHeight = 0;
};

// The profile of runs that measure the program: no log to write, and the
// start window hidden once a client controls the program.
inline constexpr const char* kMeasuringProfile = "[DBG]\non=0\n[SET]\nAUTO_HIDE=1\n";

class HubHarness {
public:
    // `builtProgramDir`: the build's program folder, copied by start().
    explicit HubHarness(std::string builtProgramDir);
    HubHarness(const HubHarness&) = delete;
    HubHarness& operator=(const HubHarness&) = delete;

    // Root (for the namespaces), the program built, and what `needs` asks.
    bool check(const HubNeeds& needs, std::string& why) const;

    // Makes the namespaces with pair 0 and waits for 198.18.0.1 to be up:
    // the program picks its address once, at start.
    bool createNamespaces(std::string& why);
    // Waits until the program's namespace has `count` IPv4 adapters up.
    bool waitForAdapters(size_t count, std::string& why, int timeoutMs = 30000);

    // Prepares the program folder with `options` and starts the program in
    // its namespace (HubProcess::prepare and start).
    bool start(const HubOptions& options, std::string& why);

    // A connection to 198.18.0.1 that has read the server's "MsgServerInfo".
    // `client` is set whenever the connection was tried, so that a test can
    // still look at a failed one.
    bool connect(std::unique_ptr<TestClient>& client, std::string& why, int timeoutMs = 30000);
    // A connection that announced itself: the controlling client when
    // `admin`, a viewer otherwise. True once the program has taken it and
    // its five state broadcasts reached it (in `states` when given, in
    // arrival order; other frames skipped).
    bool registered(std::unique_ptr<TestClient>& client, bool admin, const std::string& uniqueId,
                    std::string& why, std::vector<ReceivedFrame>* states = nullptr);

    // The whole start-up of a run that drives the program as its controller:
    // createNamespaces, start with `options`, and registered(admin) as `uniqueId`.
    bool startControlled(const HubOptions& options, std::unique_ptr<TestClient>& controller, std::string& why,
                         const std::string& uniqueId = "bench");

    NetNamespaces& namespaces() { return ns_; }
    HubProcess& hub() { return hub_; }

private:
    std::string builtProgramDir_;
    NetNamespaces ns_;
    HubProcess hub_;  // declared after the namespaces: the program goes first
};

// The wire name of message class `shortName` ("MsgPhotos" -> its full class name).
std::string fullName(const std::string& shortName);
// The five state messages the program broadcasts when it has taken a client,
// in the order they come ("MsgPhotos" last).
const std::vector<std::string>& stateClasses();
// Reads frames until each of the five state messages came, keeping the first
// of each class in `out` in the order they came; stops early when the
// connection ends or at the deadline. Every registration broadcasts the five
// to every client: in a busy room, the tail of another client's five may come
// before a newcomer's own, so the first "MsgPhotos" does not end them.
void readStates(TestClient& client, std::vector<ReceivedFrame>& out, int timeoutMs = 30000);
// The next frame of class `shortName`, skipping others; none at the deadline
// or when the connection ended.
std::optional<ReceivedFrame> nextOf(TestClient& client, const std::string& shortName, int timeoutMs = 30000);
