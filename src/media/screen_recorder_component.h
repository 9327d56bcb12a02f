#pragma once
// ScreenRecorderComponent: the lesson recorder as the hub drives it
// (components::Recorder). Any thread; the recorder serialises the calls.
// The picture source outlives the component; shutdown() ends the last
// recording before the application destroys the source.
#include "hub/components/services.h"
#include "media/screen_recorder.h"

class ScreenRecorderComponent final : public components::Recorder {
public:
    explicit ScreenRecorderComponent(ScreenPictureSource& capture) : recorder_(capture) {}

    bool start(const std::string& path, bool enableClientVoice, int fps, int bitRate) override
    {
        return recorder_.start(path, enableClientVoice, fps, bitRate);
    }
    void setWatermark(const std::string& path) override { recorder_.setWatermark(path); }
    void run() override { recorder_.run(); }
    void setPaused(bool paused) override { recorder_.setPaused(paused); }
    void pushClientVoice(const void* data, int length) override
    {
        recorder_.pushClientVoice(static_cast<const uint8_t*>(data), length);
    }
    bool stop() override { return recorder_.stop(); }
    void shutdown() override { recorder_.shutdown(); }
    void setWriteFailureHandler(std::function<void()> handler) override
    {
        recorder_.setWriteFailureHandler(std::move(handler));
    }
    bool stopIfWriteFailed() override { return recorder_.stopIfWriteFailed(); }

    ::ScreenRecorder& recorder() { return recorder_; }

private:
    ::ScreenRecorder recorder_;
};
