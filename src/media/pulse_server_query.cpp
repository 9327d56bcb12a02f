// The shared server-query connection. Every query takes the loop's lock,
// sends one server request and waits on the loop's condition until the
// request's callback, a context failure or the query's timer wakes it. A
// request that runs out of time is cancelled (its callback, which writes to
// the caller's stack, can then no longer run) and the context is dropped.
#include "media/pulse_server_query.h"

#include "platform/logger.h"

#include <pulse/pulseaudio.h>

#include <cstdlib>

namespace {

// Holds the loop's lock for a scope. pa_threaded_mainloop_wait gives it up while waiting, so
// callbacks can run although a query holds it. Must not be used on the loop's own thread.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Copies the strings, because the server's record is valid only during the callback. Null fields
// become empty strings, and monitorOfSink is filled only for a source that monitors a sink.
PulseSourceRecord toRecord(const pa_source_info& info)
{
    PulseSourceRecord record;
    record.name = info.name ? info.name : "";
    record.description = info.description ? info.description : "";
    if (info.monitor_of_sink != PA_INVALID_INDEX && info.monitor_of_sink_name)
        record.monitorOfSink = info.monitor_of_sink_name;
    if (info.proplist) {
        if (const char* value = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_FORM_FACTOR))
            record.formFactor = value;
    }
    return record;
}

// State callback: wakes waitLocked, which then looks at the context's state itself.
void signalLoop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

}  // namespace

// One request's progress, on the querying thread's stack; its callback runs on
// the loop thread with the loop locked.
struct PulseServerQuery::Request {
    // Must be set before the request is sent, since finish signals through it.
    pa_threaded_mainloop* loop = nullptr;
    bool finished = false;
    // Means the server answered with an error. A time-out or a lost connection leaves `finished`
    // false instead, and readSource depends on that difference.
    bool failed = false;

    void finish(bool ok)
    {
        finished = true;
        failed = !ok;
        pa_threaded_mainloop_signal(loop, 0);
    }
};

namespace {

struct DefaultsRequest : PulseServerQuery::Request {
    PulseServerDefaults defaults;
};

struct SourcesRequest : PulseServerQuery::Request {
    std::vector<PulseSourceRecord> sources;
};

// A null info is the server's error answer; the defaults then stay empty and the request fails.
void onServerInfo(pa_context*, const pa_server_info* info, void* data)
{
    auto* request = static_cast<DefaultsRequest*>(data);
    if (info) {
        request->defaults.sink = info->default_sink_name ? info->default_sink_name : "";
        request->defaults.source = info->default_source_name ? info->default_source_name : "";
    }
    request->finish(info != nullptr);
}

// Called once per source, then once with eol 1 (done) or -1 (an error, also
// for a name that names no source).
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* request = static_cast<SourcesRequest*>(data);
    if (eol != 0)
        request->finish(eol > 0);
    else if (info)
        request->sources.push_back(toRecord(*info));
}

struct PlaybackStream {
    uint32_t index = 0;
    int64_t latencyUs = 0;
};

struct PlaybackRequest : PulseServerQuery::Request {
    uint32_t processId = 0;
    std::vector<PlaybackStream> streams;
};

// Collects the playback streams whose process id property matches, since one process may own
// several. Latency is the stream's buffered time plus the sink's: 20000 and 15000 microseconds
// give 35000. Streams without that property are passed over.
void onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data)
{
    auto* request = static_cast<PlaybackRequest*>(data);
    if (eol != 0) {
        request->finish(eol > 0);
        return;
    }
    if (!info || !info->proplist)
        return;
    const char* process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (process && std::strtoul(process, nullptr, 10) == request->processId)
        request->streams.push_back({info->index, int64_t(info->buffer_usec) + int64_t(info->sink_usec)});
}

}  // namespace

// Users share one object, and the static weak_ptr does not keep it alive: it ends with its last
// user and a later call makes a new one. The mutex keeps two threads from each making their own.
std::shared_ptr<PulseServerQuery> PulseServerQuery::acquire()
{
    static std::mutex mutex;
    static std::weak_ptr<PulseServerQuery> shared;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<PulseServerQuery> connection = shared.lock();
    if (!connection) {
        connection.reset(new PulseServerQuery());
        shared = connection;
    }
    return connection;
}

// The context is dropped under the lock, but the lock must be released before the stop, which
// waits for the loop thread to end.
PulseServerQuery::~PulseServerQuery()
{
    if (!loop_)
        return;
    {
        LoopLock lock(loop_);
        dropContextLocked();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Runs under queryMutex_. A started loop is kept for later queries; after a failure loop_ is null
// again, so the next query retries.
bool PulseServerQuery::startLoop()
{
    if (loop_)
        return true;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ && pa_threaded_mainloop_start(loop_) >= 0) {
        pa_threaded_mainloop_set_name(loop_, "audio sources");
        return true;
    }
    logout("audio capture: the sound server's loop did not start");
    if (loop_)
        pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return false;
}

void PulseServerQuery::dropContextLocked()
{
    if (!context_)
        return;
    // Removed first, because disconnecting changes the state and would call it.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

// Waits with the loop locked until `done` holds, the deadline passes or the context fails;
// context_ must not be null. `done` is tested first, so a result already there counts even after
// the deadline.
bool PulseServerQuery::waitLocked(const std::function<bool()>& done, Deadline deadline)
{
    if (done())
        return true;
    // The deadline is on the steady clock and the timer on PulseAudio's, so only the remaining
    // time is carried over: 1.5 s left becomes 1500000 microseconds from pa_rtclock_now.
    auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0)
        return false;
    auto onExpired = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* self = static_cast<PulseServerQuery*>(data);
        self->expired_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    };
    expired_ = false;
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(remaining.count()), onExpired, this);
    if (!timer)
        return false;
    // The loop's condition also wakes without a signal: every pass re-checks.
    while (!done() && !expired_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        pa_threaded_mainloop_wait(loop_);
    // Freed before returning, so it cannot fire later and set expired_ during another wait.
    pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    // Asked once more, so an answer that arrived together with the timer still counts.
    return done();
}

// A ready context is reused. Any other is replaced, since a failed or closed context cannot be
// connected again.
bool PulseServerQuery::connectLocked(Deadline deadline)
{
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY)
        return true;
    dropContextLocked();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quorvane3 audio sources");
    if (!context_) {
        logout("audio capture: no sound server connection could be made");
        return false;
    }
    pa_context_set_state_callback(context_, signalLoop, loop_);
    // Never start a server of our own: no server means no sources.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        waitLocked([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, deadline))
        return true;
    if (expired_)
        logout("audio capture: the sound server did not answer within %lld ms", (long long)kQueryBudget.count());
    else
        logout("audio capture: no sound server: %s", pa_strerror(pa_context_errno(context_)));
    dropContextLocked();
    return false;
}

// Takes over the reference to `op` and releases it. False covers a refused request, no answer in
// time, a lost context and an error answer; request.finished is true only for the last.
bool PulseServerQuery::finishLocked(pa_operation* op, Request& request, Deadline deadline)
{
    if (!op) {
        logout("audio capture: the sound server refused a request: %s", pa_strerror(pa_context_errno(context_)));
        return false;
    }
    bool finished = waitLocked([&request] { return request.finished; }, deadline);
    if (!finished) {
        pa_operation_cancel(op);
        logout("audio capture: the sound server did not answer within %lld ms", (long long)kQueryBudget.count());
        dropContextLocked();
    }
    pa_operation_unref(op);
    return finished && !request.failed;
}

bool PulseServerQuery::query(PulseServerDefaults& defaults, const std::function<bool(Deadline)>& more)
{
    // One query at a time: waiting releases the loop's lock, so that lock alone would let a second
    // query in, and both would share expired_ and context_.
    std::lock_guard<std::mutex> serial(queryMutex_);
    // One deadline covers connecting, reading the defaults and `more`, so a slow connection leaves
    // less time for the requests.
    Deadline deadline = std::chrono::steady_clock::now() + kQueryBudget;
    if (!startLoop())
        return false;
    LoopLock lock(loop_);
    if (!connectLocked(deadline))
        return false;
    DefaultsRequest request;
    request.loop = loop_;
    if (!finishLocked(pa_context_get_server_info(context_, onServerInfo, &request), request, deadline))
        return false;
    // Written before `more` runs, so the caller's defaults may be new even when the query then
    // fails.
    defaults = request.defaults;
    // Runs with the loop still locked, as finishLocked requires.
    return more(deadline);
}

bool PulseServerQuery::readSources(PulseServerDefaults& defaults, std::vector<PulseSourceRecord>& sources)
{
    return query(defaults, [&](Deadline deadline) {
        SourcesRequest request;
        request.loop = loop_;
        if (!finishLocked(pa_context_get_source_info_list(context_, onSourceInfo, &request), request, deadline))
            return false;
        // Replaced only on success; after a failure the caller's list is unchanged.
        sources = std::move(request.sources);
        return true;
    });
}

bool PulseServerQuery::readSource(const std::string& name, PulseServerDefaults& defaults,
                                    std::optional<PulseSourceRecord>& source)
{
    source.reset();
    return query(defaults, [&](Deadline deadline) {
        SourcesRequest request;
        request.loop = loop_;
        pa_operation* op = pa_context_get_source_info_by_name(context_, name.c_str(), onSourceInfo, &request);
        // A name that names no source ends the request with an error, which
        // is an answer: no source.
        if (!finishLocked(op, request, deadline) && !request.finished)
            return false;
        // True with `source` empty means the server answered but gave no such source; false means
        // no answer was obtained.
        if (!request.sources.empty())
            source = request.sources.front();
        return true;
    });
}

// `streamIndex` goes in as the stream followed so far and comes out as the one chosen. When the
// process has no stream, the result is true, latencyUs is empty and the index is unchanged.
bool PulseServerQuery::readPlaybackLatency(uint32_t processId, uint32_t& streamIndex,
                                           std::optional<int64_t>& latencyUs)
{
    latencyUs.reset();
    PulseServerDefaults defaults;
    return query(defaults, [&](Deadline deadline) {
        PlaybackRequest request;
        request.loop = loop_;
        request.processId = processId;
        if (!finishLocked(pa_context_get_sink_input_info_list(context_, onSinkInputInfo, &request), request,
                          deadline))
            return false;
        const PlaybackStream* chosen = nullptr;
        for (const PlaybackStream& stream : request.streams) {
            // The stream already followed wins; otherwise the highest index does. With streams 12
            // and 17, an index of 12 stays 12, while 9 becomes 17 and is kept on the next call.
            if (stream.index == streamIndex) {
                chosen = &stream;
                break;
            }
            if (!chosen || stream.index > chosen->index)
                chosen = &stream;
        }
        if (chosen) {
            streamIndex = chosen->index;
            latencyUs = chosen->latencyUs;
        }
        return true;
    });
}
