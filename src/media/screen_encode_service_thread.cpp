// The encoder thread of ScreenEncodeService: each picture that lands is
// converted to YUV 4:2:0 and encoded with libx264 at constant quality.
#include "media/screen_encode_service.h"

#include "media/bgra_to_yuv420.h"
#include "media/ff_helpers.h"
#include "media/frame_converter.h"
#include "platform/logger.h"
#include "platform/screen_capture.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>

namespace {

// A tick that finds the picture unchanged still encodes once a second, so
// the stream stays alive for its viewers.
constexpr int64_t kKeepAliveMs = 1000;
// Threads a scaled picture's conversion is split among: it runs under the
// capture's picture lock and before the encode, so it is the picture's wait.
constexpr int kScaleThreads = 4;
// Pictures the stream may run ahead of its frame rate (see earliest below).
constexpr int kRateCredit = 8;

const char* crfFor(int level)
{
    static const char* const crf[] = {"42", "35", "27"};
    return crf[level];
}

class SteadyEncodeClock final : public ScreenEncodeClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, time_point deadline,
                   const std::function<bool()>& done) override
    {
        wake.wait_until(lock, deadline, done);
    }
};

}  // namespace

// libx264 through FFmpeg, with a frame it converts into.
class ScreenEncodeService::Encoder {
public:
    bool open(int width, int height, int fps, int level, const std::string& preset)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) {
            logout("ScreenEncodeService: no libx264 encoder");
            return false;
        }
        context_.reset(avcodec_alloc_context3(codec));
        frame_ = ff::makeFrame();
        packet_ = ff::makePacket();
        if (!context_ || !frame_ || !packet_)
            return false;
        AVCodecContext* c = context_.get();
        c->time_base = AVRational {1, fps};
        c->framerate = AVRational {fps, 1};
        c->width = width;
        c->height = height;
        c->gop_size = 10 * fps;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->max_b_frames = 0;
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c->thread_count = 0;
        av_opt_set(c, "preset", preset.c_str(), AV_OPT_SEARCH_CHILDREN);
        av_opt_set(c, "tune", "zerolatency", AV_OPT_SEARCH_CHILDREN);
        av_opt_set(c, "crf", crfFor(level), AV_OPT_SEARCH_CHILDREN);
        // A requested key frame is an IDR, where a new viewer can start.
        av_opt_set(c, "forced-idr", "1", AV_OPT_SEARCH_CHILDREN);
        int error = avcodec_open2(c, codec, nullptr);
        if (error < 0) {
            logout("ScreenEncodeService: cannot open libx264 at %dx%d: %s", width, height,
                   ff::errorText(error).c_str());
            context_.reset();
            return false;
        }
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = width;
        frame_->height = height;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) {
            context_.reset();
            return false;
        }
        return true;
    }

    bool isOpen() const { return context_ != nullptr; }

    // Converts the BGRA picture into the frame (the caller holds the
    // picture lock): at the screen's own size with the plain converter, and
    // there only `rows` (the frame holds the rest from the last convert);
    // scaled, all of it with the general one.
    bool convert(const ScreenPicture& picture, int width, int height, RowSpan rows)
    {
        if (av_frame_make_writable(frame_.get()) < 0)
            return false;
        if (width == frame_->width && height == frame_->height) {
            convertBgraToYuv420(picture.data, picture.linesize, width, height, rows.first, rows.end, frame_->data,
                                frame_->linesize);
            return true;
        }
        // The picture as a frame of the scaler's, by reference (it frees
        // nothing), so the scale is split among the converter's threads.
        if (!source_)
            source_ = ff::makeFrame();
        AVFrame* source = source_.get();
        const size_t bytes = static_cast<size_t>(picture.linesize) * static_cast<size_t>(height);
        source->buf[0] =
            av_buffer_create(picture.data, bytes, [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
        if (!source->buf[0])
            return false;
        source->format = AV_PIX_FMT_BGRA;
        source->width = width;
        source->height = height;
        source->data[0] = picture.data;
        source->linesize[0] = picture.linesize;
        const bool scaled = converter_.convertFrame(source, frame_.get());
        av_frame_unref(source);
        return scaled;
    }

    // Encodes the converted frame; each packet goes to `onPacket`.
    template <class OnPacket>
    void encode(int64_t pts, bool keyFrame, OnPacket&& onPacket)
    {
        frame_->pts = pts;
        frame_->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame_->key_frame = keyFrame ? 1 : 0;
        if (avcodec_send_frame(context_.get(), frame_.get()) < 0)
            return;
        while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
            if (packet_->size > 0)
                onPacket(packet_->data, packet_->size, (packet_->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(packet_.get());
        }
    }

private:
    ff::CodecContextPtr context_;
    ff::FramePtr frame_;
    ff::FramePtr source_;  // the picture while it is scaled
    ff::PacketPtr packet_;
    FrameConverter converter_ {kScaleThreads};
};

void ScreenEncodeService::runEncoder()
{
    ScreenEncodeSettings settings = options_.settings ? options_.settings() : ScreenEncodeSettings {};
    int screenHeight = options_.screenHeight ? options_.screenHeight() : queryPrimaryMonitor().height;
    ScreenStreamDescription d;
    d.frameRate = screenEncodeFrameRate(settings.frameRate, screenHeight);
    int level = screenEncodeLevel(settings.quality);
    d.bitrate = screenEncodeBitrate(d.frameRate, level);
    const auto interval = std::chrono::milliseconds(1000 / d.frameRate);

    int64_t captureId = capture_.start(static_cast<float>(d.frameRate));
    const int captureWidth = capture_.width(), captureHeight = capture_.height();
    screenEncodeOutputSize(captureWidth, captureHeight, level, settings.edition, &d.width, &d.height);

    Encoder encoder;
    if (d.width <= 0 || d.height <= 0)
        logout("ScreenEncodeService: no capture size");
    else
        encoder.open(d.width, d.height, d.frameRate, level, options_.preset);
    keyFrameRequest_.store(false);
    publish(d);

    SteadyEncodeClock steady;
    ScreenEncodeClock& clock = options_.clock ? *options_.clock : steady;
    const auto keepAlive = std::chrono::milliseconds(kKeepAliveMs);
    // Told of each picture as the capture lands it.
    capture_.watchPicture(captureId, [this] { notePicture(); });

    int64_t tick = 0;
    uint64_t lastGeneration = 0;
    bool encodedOnce = false;
    ScreenEncodeClock::time_point lastEncode = clock.now();
    // The stream's rate: a picture goes no sooner than this, which moves one
    // interval on with each, from at most kRateCredit intervals in the past,
    // where it starts. So it never holds back a capture at the stream's own
    // rate, whatever the capture's phase and jitter (without the credit, one
    // early picture would hold every later one back by as much, for good);
    // a capture that runs faster uses the credit up and is then thinned to
    // the rate.
    const auto credit = kRateCredit * interval;
    ScreenEncodeClock::time_point earliest = lastEncode - credit;
    while (!stop_.load()) {
        ++ticks_;
        if (!encoder.isOpen()) {
            // No packets ever: wait for the stop.
            std::unique_lock<std::mutex> lock(wakeLock_);
            while (!stop_.load())
                clock.waitUntil(lock, wake_, clock.now() + std::chrono::hours(1), [this] { return stop_.load(); });
            break;
        }
        // Cleared before the picture is read: one that lands from here on
        // wakes the next wait.
        pictureLanded_.store(false);
        const bool keyFrame = keyFrameRequest_.exchange(false);
        const ScreenEncodeClock::time_point now = clock.now();
        bool converted = false;
        ScreenPicture picture = capture_.lockPicture();
        const bool due = !options_.skipUnchanged || !encodedOnce || keyFrame ||
                         picture.generation != lastGeneration || now - lastEncode >= keepAlive;
        if (picture.data && due) {
            // The frame holds the picture of lastGeneration once encoded.
            const RowSpan rows =
                encodedOnce ? capture_.changedRowsSince(lastGeneration) : RowSpan {0, captureHeight};
            converted = encoder.convert(picture, captureWidth, captureHeight, rows);
            if (converted)
                lastGeneration = picture.generation;
        }
        capture_.unlockPicture();
        if (keyFrame && !converted)
            keyFrameRequest_.store(true);  // the next picture then
        if (converted) {
            encodedOnce = true;
            lastEncode = now;
            earliest = std::max(earliest, now - credit) + interval;
            ++picturesEncoded_;
            encoder.encode(tick, keyFrame, [this](const uint8_t* data, int size, bool key) {
                deliver(kScreenEncodePacket, data, size, key);
            });
        }
        ++tick;
        // Without a picture yet (the capture starting), after a picture that
        // could not be converted, or encoding every picture whatever changed,
        // look again after one interval; otherwise when the keep-alive is due.
        const bool retry = !picture.data || (due && !converted) || !options_.skipUnchanged;
        const ScreenEncodeClock::time_point lookAgain = retry ? now + interval : lastEncode + keepAlive;
        waitForWork(clock, lookAgain, earliest);
    }
    capture_.stop(captureId);
    deliver(kScreenEncodeStopped, nullptr, 0, false);
}
