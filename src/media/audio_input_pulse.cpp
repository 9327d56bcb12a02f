/*
 * Captures PCM from one sound-server source through a PulseAudio main loop, context and record
 * stream. Opening builds these on the caller's thread and leaves the stream corked; starting hands
 * them to a capture thread that uncorks the stream and iterates the loop. Data goes from the read
 * callback through drain and append to deliver, which calls the user's function. When the
 * connection fails, the capture thread releases everything and builds it anew under loopMutex_, so
 * that stop() never wakes a loop being freed.
 */
#include "media/audio_input_pulse.h"

#include "media/pulse_server_query.h"
#include "platform/logger.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace {

constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

bool contextReady(pa_context* context) { return pa_context_get_state(context) == PA_CONTEXT_READY; }

}  // namespace

AudioInput::AudioInput() : serverQuery_(PulseServerQuery::acquire()) {}

AudioInput::~AudioInput() { stop(); }

void AudioInput::setCallback(AudioDataFunction function, void* user)
{
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_ = function;
    user_ = user;
}

bool AudioInput::open(const AudioDeviceInfo& source, int& sampleRate, int& channels, int& bits)
{
    if (thread_.joinable())
        return false;
    release();
    const char* device = nullptr;
    size_t fragmentBytes = 0;
    if (source.kind == AudioSourceKind::loopback) {
        // The default output at the time of opening, as the listing's entry
        // names it at the time of listing.
        device = kDefaultMonitor;
        blockBytes_ = 0;
        // 44100 frames * 2 channels * 2 bytes * 40 / 1000 = 7056 bytes, or 1764 frames.
        // Multiplying before dividing keeps the result exact.
        fragmentBytes = size_t(kSampleRate) * kChannels * (kBits / 8) * kLoopbackFragment.count() / 1000;
    } else if (source.kind == AudioSourceKind::captureDevice && !source.sourceName.empty()) {
        device = source.sourceName.c_str();
        // 2 * 16 * 512 = 16384 bytes, the same as 4096 frames of 4 bytes. The 512 is kBlockFrames
        // / 8 written out, so the two must be changed together.
        blockBytes_ = size_t(kChannels) * kBits * 512; // kBlockFrames frames
        fragmentBytes = blockBytes_;
    } else {
        logout("audio capture: no such source");
        return false;
    }
    if (!connect(device, fragmentBytes)) {
        release();
        return false;
    }
    source_ = source;
    // Kept for reconnect. For the loopback this is the server's alias, not a resolved name, so a
    // reconnect takes the monitor of whatever output is the default by then.
    device_ = device;
    fragmentBytes_ = fragmentBytes;
    sampleRate = sampleRate_ = kSampleRate;
    channels = channels_ = kChannels;
    bits = bits_ = kBits;
    return true;
}

// Builds loop, context and stream in that order, with one deadline for both waits. On failure the
// parts already made stay in the members, so release() must run before another attempt.
bool AudioInput::connect(const char* device, size_t fragmentBytes)
{
    const auto deadline = std::chrono::steady_clock::now() + kOpenBudget;
    loop_ = pa_mainloop_new();
    if (!loop_)
        return false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Quorvane3 audio capture");
    if (!context_)
        return false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !iterateUntil([](AudioInput& self) { return contextReady(self.context_); }, deadline)) {
        logout("audio capture: %s did not open: %s", device, pa_strerror(pa_context_errno(context_)));
        return false;
    }
    const pa_sample_spec spec {PA_SAMPLE_S16LE, uint32_t(kSampleRate), uint8_t(kChannels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(context_, "capture", &spec, &map);
    if (!stream_)
        return false;
    pa_stream_set_read_callback(
        stream_, [](pa_stream*, size_t, void* self) { static_cast<AudioInput*>(self)->drain(); }, this);
    // The fragment size sets how much the server gathers before it sends;
    // with ADJUST_LATENCY the source is run at that latency. Corked until
    // start, so nothing captured before start is delivered.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(fragmentBytes);
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    auto streamSettled = [](AudioInput& self) { return pa_stream_get_state(self.stream_) != PA_STREAM_CREATING; };
    if (pa_stream_connect_record(stream_, device, &attr, flags) < 0 || !iterateUntil(streamSettled, deadline) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY) {
        logout("audio capture: %s did not open: %s", device, pa_strerror(pa_context_errno(context_)));
        return false;
    }
    return true;
}

// Runs the loop on the calling thread until done holds, the deadline passes or the context fails.
// The split into prepare, poll and dispatch lets the poll be limited to the time left, in
// microseconds; pa_mainloop_iterate takes no timeout.
bool AudioInput::iterateUntil(bool (*done)(AudioInput&), std::chrono::steady_clock::time_point deadline)
{
    while (!done(*this)) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            return false;
        if (pa_mainloop_prepare(loop_, int(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
            pa_mainloop_dispatch(loop_) < 0)
            return false;
    }
    return true;
}

bool AudioInput::start()
{
    if (thread_.joinable())
        return true;
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return false;
    pending_.clear();
    // One exact block, or for the loopback 4 * 44100 * 2 * 2 / 10 = 70560 bytes, which is 0.4 s of
    // sound, so that usual appends need no reallocation.
    pending_.reserve(blockBytes_ ? blockBytes_ : 4 * size_t(kSampleRate) * kChannels * (kBits / 8) / 10);
    stopped_ = false;
    try {
        thread_ = std::thread(&AudioInput::run, this);
    } catch (const std::system_error& error) {
        stopped_ = true;
        logout("audio capture: no capture thread: %s", error.what());
        return false;
    }
    return true;
}

void AudioInput::stop()
{
    stopped_ = true;
    if (thread_.joinable()) {
        {
            // The flag is set before this lock is taken, and reconnect tests it under the same
            // lock, so the notify below cannot slip in between its test and its wait. A connection
            // attempt holds the lock throughout, which can delay stop by about kOpenBudget.
            std::lock_guard<std::mutex> lock(loopMutex_);
            if (loop_)
                pa_mainloop_wakeup(loop_);
        }
        wake_.notify_all();
        thread_.join();
    }
    release();
}

void AudioInput::release()
{
    if (stream_) {
        // The callback goes first so that nothing calls drain during teardown; the loop goes last
        // because the context and stream run on it.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pa_mainloop_free(loop_);
        loop_ = nullptr;
    }
    source_ = AudioDeviceInfo {};
}

void AudioInput::run()
{
    pthread_setname_np(pthread_self(), "audio capture");
    if (pa_operation* uncork = pa_stream_cork(stream_, 0, nullptr, nullptr))
        pa_operation_unref(uncork);
    while (!stopped_) {
        // Blocks until the server sends or stop() wakes the loop.
        if (pa_mainloop_iterate(loop_, 1, nullptr) < 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
            !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            if (stopped_)
                break;
            logout("audio capture lost: %s; connecting again", pa_strerror(pa_context_errno(context_)));
            if (!reconnect())
                break;
            logout("audio capture is back");
            if (pa_operation* uncork = pa_stream_cork(stream_, 0, nullptr, nullptr))
                pa_operation_unref(uncork);
        }
    }
}

bool AudioInput::reconnect()
{
    // release() clears source_, so this copy is what puts it back after each attempt.
    const AudioDeviceInfo source = source_;
    auto delay = std::chrono::milliseconds(500);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(loopMutex_);
            release();
            if (wake_.wait_for(lock, delay, [this] { return stopped_.load(); }))
                return false;
            const bool connected = connect(device_.c_str(), fragmentBytes_);
            source_ = source;
            if (connected)
                return true;
        }
        // Each failed attempt was logged by connect().
        delay = std::min(delay * 2, std::chrono::milliseconds(5000));
    }
}

// Takes every readable fragment before returning. A capture source delivers inside append whenever
// a block fills; the loopback gathers everything and delivers it once at the end.
void AudioInput::drain()
{
    while (!stopped_ && pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        size_t length = 0;
        if (pa_stream_peek(stream_, &data, &length) < 0 || length == 0)
            break;
        if (data) {
            append(static_cast<const uint8_t*>(data), length);
        } else {
            // A hole: the server lost that much; it is delivered as silence
            // so that the blocks keep time.
            std::vector<uint8_t> silence(length, 0);
            append(silence.data(), length);
        }
        // Needed after a hole too, or the next peek would return the same hole again.
        pa_stream_drop(stream_);
    }
    if (blockBytes_ == 0 && !pending_.empty()) {
        deliver(pending_.data(), pending_.size());
        pending_.clear();
    }
}

void AudioInput::append(const uint8_t* data, size_t length)
{
    if (blockBytes_ == 0) {
        pending_.insert(pending_.end(), data, data + length);
        return;
    }
    // A fragment may end in the middle of a block: with 16000 bytes pending and 1000 arriving, 384
    // complete the block and 616 stay for the next one.
    while (length > 0) {
        size_t take = std::min(length, blockBytes_ - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        length -= take;
        if (pending_.size() == blockBytes_) {
            deliver(pending_.data(), pending_.size());
            pending_.clear();
        }
    }
}

void AudioInput::deliver(const uint8_t* data, size_t length)
{
    if (stopped_)
        return;
    AudioDataFunction function;
    void* user;
    {
        // The pair is copied under the lock and called outside it, so the callback may itself call
        // setCallback. A call already in progress still uses the old pair after setCallback
        // returns.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        function = callback_;
        user = user_;
    }
    if (function)
        function(data, length, user);
}
