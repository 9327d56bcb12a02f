/*
 * Turns decoded frames into 16-bit stereo appended to the caller's buffer. convert rejects empty
 * frames and passes the others to prepare, which keeps the current converter while rate, sample
 * format and layout match and otherwise builds another. reset clears the converter together with
 * the description it is matched against, so the two stay in step.
 */
#include "media/stereo_resampler.h"

#include "platform/logger.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace {

// The frame's own layout when it is consistent, else the default one for
// its channel count (some decoders leave the order unspecified).
AVChannelLayout inputLayoutOf(const AVFrame* frame)
{
    // The result may own a copied channel map, so the caller has to uninit it or hand it on.
    AVChannelLayout layout{};
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_check(&frame->ch_layout))
        av_channel_layout_copy(&layout, &frame->ch_layout);
    else
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    return layout;
}

} // namespace

StereoResampler::~StereoResampler()
{
    reset();
}

void StereoResampler::reset()
{
    swr_free(&context_);
    rate_ = 0;
    format_ = -1;
    av_channel_layout_uninit(&layout_);
}

bool StereoResampler::prepare(const AVFrame* frame)
{
    AVChannelLayout input = inputLayoutOf(frame);
    if (context_ && rate_ == frame->sample_rate && format_ == frame->format &&
        av_channel_layout_compare(&layout_, &input) == 0) {
        av_channel_layout_uninit(&input);
        return true;
    }
    // reset leaves the refused fields alone, so a bad format repeated frame after frame is logged
    // once.
    const bool refusedBefore = refusedRate_ == frame->sample_rate && refusedFormat_ == frame->format &&
                               refusedChannels_ == input.nb_channels;
    reset();
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (input.nb_channels < 1 ||
        swr_alloc_set_opts2(&context_, &stereo, AV_SAMPLE_FMT_S16, outputRate_, &input,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(context_) < 0) {
        if (!refusedBefore)
            logout("%s: no sound converter for %d Hz, %d channels, sample format %d", who_, frame->sample_rate,
                   input.nb_channels, frame->format);
        refusedRate_ = frame->sample_rate;
        refusedFormat_ = frame->format;
        refusedChannels_ = input.nb_channels;
        // Frees a context that was allocated but did not initialise.
        reset();
        av_channel_layout_uninit(&input);
        return false;
    }
    rate_ = frame->sample_rate;
    format_ = frame->format;
    layout_ = input; // takes over the copy
    ++rebuilds_;
    return true;
}

bool StereoResampler::convert(const AVFrame* frame, std::vector<uint8_t>& out)
{
    if (!frame || frame->nb_samples <= 0 || frame->sample_rate <= 0 || !prepare(frame))
        return false;
    // An upper bound that also counts samples held back from earlier frames. With 400 bytes in out
    // and a room of 1100, the buffer grows to 4800 bytes; 1024 converted samples then trim it to
    // 4496.
    const int room = swr_get_out_samples(context_, frame->nb_samples);
    if (room <= 0)
        return false;
    const size_t start = out.size();
    out.resize(start + size_t(room) * kBytesPerSampleFrame);
    uint8_t* target = out.data() + start;
    const int converted = swr_convert(context_, &target, room, const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
    // An error or zero samples cuts out back to its old size.
    out.resize(start + size_t(converted > 0 ? converted : 0) * kBytesPerSampleFrame);
    return converted > 0;
}
