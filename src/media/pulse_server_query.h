#pragma once
// The sound server's view of its capture sources, read through one shared
// server-query connection (a threaded main loop and a context). No Qt.
//
// Sharing: acquire() hands out references to one process-wide connection,
// made by the first holder and freed when the last reference goes. The audio
// inputs hold one for their lifetime, a listing for its duration.
//
// Threads: every query may be called from any thread; queries run one at a
// time, each bounded by kQueryBudget (connecting included), and never from
// the connection's own loop thread. A connection that failed is remade by
// the next query, so a restarted server is found again.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;

// One capture source as the server reports it.
struct PulseSourceRecord {
    std::string name;
    std::string description;     // UTF-8; empty when the server gave none
    std::string monitorOfSink;   // the sink's name for a monitor source, else empty
    std::optional<std::string> formFactor; // "device.form_factor", when set
};

// What the server uses when no device is named; empty when it has none.
struct PulseServerDefaults {
    std::string sink;
    std::string source;
};

class PulseServerQuery {
public:
    static constexpr std::chrono::milliseconds kQueryBudget {2000};

    // A reference to the shared connection (never null; the connection itself
    // is made by the first query).
    static std::shared_ptr<PulseServerQuery> acquire();

    ~PulseServerQuery();
    PulseServerQuery(const PulseServerQuery&) = delete;
    PulseServerQuery& operator=(const PulseServerQuery&) = delete;

    // The defaults and every source in the server's order. False (with a log
    // line) when the server cannot be reached or does not answer in time.
    bool readSources(PulseServerDefaults& defaults, std::vector<PulseSourceRecord>& sources);
    // The defaults and the source called `name` (empty when there is none).
    bool readSource(const std::string& name, PulseServerDefaults& defaults,
                    std::optional<PulseSourceRecord>& source);

    // One playback stream of process `processId` ("application.process.id")
    // and how long until the sound written to it last is heard: what the
    // server still holds in the stream's buffer plus the sink's own latency,
    // in microseconds. The stream is `streamIndex` when that one is still
    // there, else the newest of the process, whose index is stored there.
    // `latencyUs` is empty when the process has no stream. False (with a log
    // line) when the server cannot be reached or does not answer in time.
    bool readPlaybackLatency(uint32_t processId, uint32_t& streamIndex, std::optional<int64_t>& latencyUs);

    struct Request; // one request's progress (internal)

private:
    PulseServerQuery() = default;

    using Deadline = std::chrono::steady_clock::time_point;

    // Takes the query mutex and the loop's lock, connects and reads the
    // defaults, then runs `more` (which sends one request or none).
    bool query(PulseServerDefaults& defaults, const std::function<bool(Deadline)>& more);
    bool startLoop();
    // The rest are called with the loop locked.
    bool connectLocked(Deadline deadline);
    // Waits until `done` holds, the context fails or the deadline passes.
    bool waitLocked(const std::function<bool()>& done, Deadline deadline);
    // Waits for `op` (sent with `request` as its data); cancels it when it
    // does not finish in time. True when it finished without an error.
    bool finishLocked(pa_operation* op, Request& request, Deadline deadline);
    void dropContextLocked();

    std::mutex queryMutex_;                // one query at a time
    pa_threaded_mainloop* loop_ = nullptr; // made by the first query, freed by the destructor
    pa_context* context_ = nullptr;        // remade after a failure
    bool expired_ = false;                 // the running wait's timer fired
};
