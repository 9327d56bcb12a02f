#pragma once
// StereoResampler: decoded sound of any layout, rate and sample format to
// interleaved 16-bit stereo at a fixed output rate. A stream may change its
// format between frames (a file cut from two recordings, HE-AAC that reports
// its core rate first, a phone switching its source): the libswresample
// context is rebuilt whenever the frame's layout, rate or sample format
// differs from what it was made for, so a frame is never read with another
// frame's plane count or played at another frame's rate.
//
// Owner and thread: one decoding path; no lock (used by one thread at a time).
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <vector>

struct SwrContext;

class StereoResampler {
public:
    static constexpr int kBytesPerSampleFrame = 4; // two 16-bit samples

    // `who` names the path in log lines ("client audio", "player").
    StereoResampler(int outputRate, const char* who) : outputRate_(outputRate), who_(who) {}
    ~StereoResampler();
    StereoResampler(const StereoResampler&) = delete;
    StereoResampler& operator=(const StereoResampler&) = delete;

    // Converts `frame` and appends the PCM to `out`. False, with nothing
    // appended, when the frame is empty or no converter can be made for its
    // format (logged once per format).
    bool convert(const AVFrame* frame, std::vector<uint8_t>& out);
    // Forgets the converter (and whatever it holds back); the next frame
    // makes a new one.
    void reset();
    // Converters made since construction (measurements and tests).
    int rebuilds() const { return rebuilds_; }

private:
    bool prepare(const AVFrame* frame);

    const int outputRate_;
    const char* const who_;
    SwrContext* context_ = nullptr;
    // What the converter was made for.
    int rate_ = 0;
    int format_ = -1;
    AVChannelLayout layout_{};
    // The last format that could not be converted: logged once.
    int refusedRate_ = 0;
    int refusedFormat_ = -1;
    int refusedChannels_ = 0;
    int rebuilds_ = 0;
};
