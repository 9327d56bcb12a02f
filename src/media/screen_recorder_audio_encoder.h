#pragma once
// The lesson recorder's audio encoder (internal to the recorder's files).
#include "media/screen_recorder.h"

#include "platform/logger.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <vector>

// FFmpeg's AAC encoder fed planar float by libswresample from a queue of
// 16-bit stereo samples. The queue's first sample is stamped nextPts_ (in
// samples); each encoded block is stamped with the count before it.
// One thread at a time: the audio clock's, then stop()'s once it is closed.
class ScreenRecorder::AudioEncoder {
    static constexpr int kSampleRate = ScreenRecorder::kSampleRate;
    static constexpr int kAudioBitRate = ScreenRecorder::kAudioBitRate;
    static constexpr int kFrameBytes = 4;  // 16-bit stereo

public:
    explicit AudioEncoder(ScreenRecorder& recorder) : recorder_(recorder) {}
    ~AudioEncoder() { swr_free(&resampler_); }

    bool open(AVFormatContext* container)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) {
            logout("ScreenRecorder: no aac encoder");
            return false;
        }
        context_.reset(avcodec_alloc_context3(codec));
        frame_ = ff::makeFrame();
        packet_ = ff::makePacket();
        stream_ = avformat_new_stream(container, nullptr);
        if (!context_ || !frame_ || !packet_ || !stream_)
            return false;
        AVCodecContext* c = context_.get();
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = kSampleRate;
        av_channel_layout_default(&c->ch_layout, 2);
        c->bit_rate = kAudioBitRate;
        c->time_base = AVRational{1, kSampleRate};
        if (container->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int error = avcodec_open2(c, codec, nullptr);
        if (error < 0) {
            logout("ScreenRecorder: cannot open the aac encoder: %s", ff::errorText(error).c_str());
            return false;
        }
        if (avcodec_parameters_from_context(stream_->codecpar, c) < 0)
            return false;
        stream_->time_base = c->time_base;
        frameSize_ = c->frame_size > 0 ? c->frame_size : 1024;
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_FLTP, kSampleRate, &stereo, AV_SAMPLE_FMT_S16,
                                kSampleRate, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            logout("ScreenRecorder: no sample converter for the aac encoder");
            return false;
        }
        frame_->format = AV_SAMPLE_FMT_FLTP;
        frame_->sample_rate = kSampleRate;
        av_channel_layout_copy(&frame_->ch_layout, &stereo);
        frame_->nb_samples = frameSize_;
        return av_frame_get_buffer(frame_.get(), 0) >= 0;
    }

    AVStream* stream() const { return stream_; }
    int64_t position() const { return nextPts_ + static_cast<int64_t>(queue_.size() / 2); }

    // Appends whole stereo samples; samples owed to an earlier drop go first.
    void append(const uint8_t* pcm, int bytes)
    {
        int64_t frames = bytes / kFrameBytes;
        const int16_t* samples = reinterpret_cast<const int16_t*>(pcm);
        const int64_t skip = std::min(frames, dropDebt_);
        dropDebt_ -= skip;
        droppedSamples_ += skip;
        samples += skip * 2;
        frames -= skip;
        queue_.insert(queue_.end(), samples, samples + frames * 2);
    }

    // Moves the position to `target`: silence after the queue when behind;
    // when ahead, the queue's newest samples go, then as many of the next
    // ones to come (a debt that time passing also pays off). forwardOnly
    // never drops.
    void alignTo(int64_t target, bool forwardOnly)
    {
        const int64_t logical = position() - dropDebt_;
        if (target > logical) {
            int64_t missing = target - logical;
            const int64_t paid = std::min(missing, dropDebt_);
            dropDebt_ -= paid;
            missing = std::min<int64_t>(missing - paid, kSampleRate * 10);
            queue_.insert(queue_.end(), static_cast<size_t>(missing) * 2, 0);
            insertedSamples_ += missing;
        } else if (target < logical && !forwardOnly) {
            const int64_t excess = logical - target;
            const int64_t fromQueue = std::min<int64_t>(excess, static_cast<int64_t>(queue_.size() / 2));
            queue_.resize(queue_.size() - static_cast<size_t>(fromQueue) * 2);
            droppedSamples_ += fromQueue;
            dropDebt_ += excess - fromQueue;
        }
    }

    // Encodes every whole block of the queue; `all` also the partial last one.
    void encode(bool all)
    {
        size_t offset = 0;
        while (queue_.size() - offset >= static_cast<size_t>(frameSize_) * 2 || (all && queue_.size() > offset)) {
            const int n = static_cast<int>(std::min<size_t>(frameSize_, (queue_.size() - offset) / 2));
            encodeBlock(queue_.data() + offset, n);
            offset += static_cast<size_t>(n) * 2;
        }
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    // After the last block: drains the encoder.
    void flush()
    {
        if (avcodec_send_frame(context_.get(), nullptr) >= 0)
            receivePackets();
    }

    void countInto(RecorderStatistics& s) const
    {
        s.audioSamples = encodedSamples_;
        s.insertedSamples = insertedSamples_;
        s.droppedSamples = droppedSamples_;
    }

private:
    void encodeBlock(const int16_t* samples, int n)
    {
        if (av_frame_make_writable(frame_.get()) < 0)
            return;
        frame_->nb_samples = n;
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
        if (swr_convert(resampler_, frame_->data, n, in, n) != n)
            return;
        frame_->pts = nextPts_;
        nextPts_ += n;
        encodedSamples_ += n;
        if (avcodec_send_frame(context_.get(), frame_.get()) >= 0)
            receivePackets();
    }

    void receivePackets()
    {
        while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
            if (packet_->size > 0)
                recorder_.writePacket(packet_.get(), context_.get(), stream_);
            av_packet_unref(packet_.get());
        }
    }

    ScreenRecorder& recorder_;
    ff::CodecContextPtr context_;
    ff::FramePtr frame_;
    ff::PacketPtr packet_;
    AVStream* stream_ = nullptr;
    SwrContext* resampler_ = nullptr;
    int frameSize_ = 1024;
    std::vector<int16_t> queue_;  // interleaved stereo
    int64_t nextPts_ = 0;         // samples
    int64_t dropDebt_ = 0;
    int64_t encodedSamples_ = 0, insertedSamples_ = 0, droppedSamples_ = 0;
};

