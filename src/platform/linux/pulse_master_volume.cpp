// Master volume through PulseAudio's asynchronous API driven synchronously:
// each call builds its own main loop and context on the calling thread, so
// calls from different threads share nothing.
#include "platform/master_volume.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace {

constexpr auto kCallBudget = std::chrono::seconds(2);
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

struct SinkState {
    bool found = false;
    pa_channel_map channelMap {};
    pa_cvolume volume {};
    bool muted = false;
};

class PulseCall {
public:
    PulseCall() : deadline_(std::chrono::steady_clock::now() + kCallBudget)
    {
        loop_ = pa_mainloop_new();
        if (loop_)
            context_ = pa_context_new(pa_mainloop_get_api(loop_), "Quorvane3");
    }
    ~PulseCall()
    {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_mainloop_free(loop_);
    }
    PulseCall(const PulseCall&) = delete;
    PulseCall& operator=(const PulseCall&) = delete;

    bool connect()
    {
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state) || !iterate())
                return false;
        }
    }

    // Runs the loop until `op` has finished; false on time-out or failure.
    bool finish(pa_operation* op)
    {
        if (!op)
            return false;
        bool done = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (!iterate()) {
                pa_operation_cancel(op);
                done = false;
                break;
            }
        }
        pa_operation_unref(op);
        return done;
    }

    bool readSink(SinkState& sink)
    {
        auto onInfo = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            if (eol || !info)
                return;
            auto* s = static_cast<SinkState*>(data);
            s->found = true;
            s->channelMap = info->channel_map;
            s->volume = info->volume;
            s->muted = info->mute != 0;
        };
        return finish(pa_context_get_sink_info_by_name(context_, kDefaultSink, onInfo, &sink)) && sink.found;
    }

    bool setMute(bool mute)
    {
        success_ = false;
        return finish(pa_context_set_sink_mute_by_name(context_, kDefaultSink, mute, onSuccess, &success_)) &&
               success_;
    }

    bool setVolume(const pa_cvolume& volume)
    {
        success_ = false;
        return finish(pa_context_set_sink_volume_by_name(context_, kDefaultSink, &volume, onSuccess, &success_)) &&
               success_;
    }

private:
    static void onSuccess(pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; }

    // One pass of the loop, waiting at most 50 ms; false past the deadline.
    bool iterate()
    {
        if (std::chrono::steady_clock::now() >= deadline_)
            return false;
        if (pa_mainloop_prepare(loop_, 50 * 1000) < 0 || pa_mainloop_poll(loop_) < 0)
            return false;
        return pa_mainloop_dispatch(loop_) >= 0;
    }

    std::chrono::steady_clock::time_point deadline_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool success_ = false;
};

class PulseMasterVolume final : public MasterVolume {
public:
    bool setVolume(int percent) override
    {
        if (percent < 0 || percent > 100)
            return false;
        PulseCall call;
        SinkState sink;
        if (!call.connect() || !call.readSink(sink))
            return false;
        if (sink.muted && percent != 0 && !call.setMute(false))
            return false;
        pa_cvolume volume;
        pa_volume_t level = static_cast<pa_volume_t>((uint64_t(PA_VOLUME_NORM) * percent + 50) / 100);
        pa_cvolume_set(&volume, sink.channelMap.channels ? sink.channelMap.channels : sink.volume.channels, level);
        return pa_cvolume_valid(&volume) && call.setVolume(volume);
    }

    std::optional<VolumeState> readVolume() override
    {
        PulseCall call;
        SinkState sink;
        if (!call.connect() || !call.readSink(sink))
            return std::nullopt;
        pa_volume_t average = pa_cvolume_avg(&sink.volume);
        int percent = static_cast<int>((uint64_t(average) * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM);
        return VolumeState {percent, sink.muted};
    }
};

}  // namespace

std::unique_ptr<MasterVolume> createPulseMasterVolume()
{
    return std::make_unique<PulseMasterVolume>();
}
