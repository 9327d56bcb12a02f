// The lesson recorder's picture: libx264 and the video thread.
#include "media/screen_recorder.h"

#include "media/bgra_to_yuv420.h"
#include "platform/logger.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

bool ScreenRecorder::openVideo(int fps, int bitRate)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        logout("ScreenRecorder: no libx264 encoder");
        return false;
    }
    video_.reset(avcodec_alloc_context3(codec));
    videoStream_ = avformat_new_stream(container_, nullptr);
    if (!video_ || !videoStream_)
        return false;
    AVCodecContext* c = video_.get();
    c->bit_rate = bitRate;
    c->bit_rate_tolerance = bitRate / 2;
    c->width = width_.load();
    c->height = height_.load();
    // Milliseconds: a resume lands where it happened, not on a 1/fps grid;
    // the frame rate still drives the rate control.
    c->time_base = AVRational{1, 1000};
    c->framerate = AVRational{fps, 1};
    c->gop_size = 5 * fps;
    c->max_b_frames = 0;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (container_->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c, "tune", "zerolatency", AV_OPT_SEARCH_CHILDREN);
    av_opt_set(c, "preset", "ultrafast", AV_OPT_SEARCH_CHILDREN);
    // A frame asked to be a key frame becomes an IDR, where a fragment starts.
    av_opt_set(c, "forced-idr", "1", AV_OPT_SEARCH_CHILDREN);
    int error = avcodec_open2(c, codec, nullptr);
    if (error < 0) {
        logout("ScreenRecorder: cannot open libx264 at %dx%d: %s", c->width, c->height, ff::errorText(error).c_str());
        return false;
    }
    if (avcodec_parameters_from_context(videoStream_->codecpar, c) < 0)
        return false;
    videoStream_->time_base = c->time_base;
    videoStream_->avg_frame_rate = c->framerate;
    return true;
}

void ScreenRecorder::encodeThread()
{
    const int width = width_.load(), height = height_.load();
    ff::FramePtr frame = ff::makeFrame();
    ff::PacketPtr packet = ff::makePacket();
    if (!frame || !packet)
        return;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        logout("ScreenRecorder: no picture for %dx%d", width, height);
        return;
    }
    std::vector<uint8_t> canvas;  // the picture with the watermark, made once
    // The frame holds the picture of this generation: a tick that finds the
    // picture unchanged encodes the frame again without converting, one that
    // finds it changed converts the rows that changed (the encoder copies
    // each frame it is given, so the frame keeps its planes).
    bool converted = false;
    uint64_t convertedGeneration = 0;
    AVCodecContext* codec = video_.get();
    // The group of pictures is 5 x fps frames; on a machine too busy for the
    // frame rate a key frame still comes every 5 s of the time line, so the
    // file's fragments (cut at key frames) keep being written.
    const int64_t keyIntervalMs = 5000;
    int64_t lastKeyMs = 0;
    auto drain = [&] {
        while (avcodec_receive_packet(codec, packet.get()) == 0) {
            if (packet->size > 0) {
                if (packet->flags & AV_PKT_FLAG_KEY)
                    lastKeyMs = std::max(lastKeyMs, packet->pts);
                writePacket(packet.get(), codec, videoStream_);
            }
            av_packet_unref(packet.get());
        }
    };

    // Ticks follow a grid of deadlines (monotonic microseconds) that starts
    // at run and again at each resume; a frame is stamped with its
    // deadline's place on the time line, so frames lie exactly one interval
    // apart even when a tick runs late.
    const int64_t interval = 1000000 / fps_;
    int64_t deadline = startUs_.load();
    int64_t lastPts = AV_NOPTS_VALUE;
    bool wasPaused = false;
    while (!stopping_.load()) {
        if (paused_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wasPaused = true;
            continue;
        }
        if (wasPaused) {
            deadline = resumeUs_.load();
            wasPaused = false;
        }
        bool ready = false;
        ScreenPicture picture = capture_.lockPicture();
        if (picture.data && converted && picture.generation == convertedGeneration) {
            ready = true;
        } else if (picture.data && av_frame_make_writable(frame.get()) >= 0) {
            // Only the rows that changed since the frame's picture (all of
            // them the first time).
            RowSpan rows = converted ? capture_.changedRowsSince(convertedGeneration) : RowSpan {0, height};
            rows = {std::max(rows.first, 0), std::min(rows.end, height)};
            const uint8_t* source = picture.data;
            if (watermark_.present()) {
                // The watermark's rows are copied and blended afresh as a
                // whole when any of them changed; otherwise the canvas
                // keeps them blended.
                if (!rows.empty() && rows.first < watermark_.height)
                    rows = {0, std::max(rows.end, watermark_.height)};
                const size_t row = static_cast<size_t>(picture.linesize);
                canvas.resize(row * height);
                if (!rows.empty())
                    std::memcpy(canvas.data() + row * rows.first, picture.data + row * rows.first,
                                row * (rows.end - rows.first));
                if (rows.first == 0 && !rows.empty())
                    blendWatermark(canvas.data(), width, picture.linesize, watermark_);
                source = canvas.data();
            }
            if (!rows.empty())
                convertBgraToYuv420(source, picture.linesize, width, height, rows.first, rows.end, frame->data,
                                    frame->linesize);
            converted = ready = true;
            convertedGeneration = picture.generation;
        }
        capture_.unlockPicture();
        if (ready) {
            const int64_t stampUs = videoPositionUs(deadline);
            frame->pts = ff::nextIncreasingPts(lastPts, stampUs / 1000);
            lastVideoPtsMs_.store(frame->pts);
            lastVideoStampUs_.store(std::max(stampUs, frame->pts * 1000));
            const bool key = frame->pts - lastKeyMs >= keyIntervalMs;
            frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            if (key)
                lastKeyMs = frame->pts;
            if (avcodec_send_frame(codec, frame.get()) >= 0) {
                ++videoFrames_;
                drain();
            }
        }
        deadline += interval;
        const int64_t current = av_gettime_relative();
        if (current - deadline > interval)
            deadline = current;  // far behind: the grid starts again
        else if (deadline > current)
            std::this_thread::sleep_for(std::chrono::microseconds(deadline - current));
    }
    if (avcodec_send_frame(codec, nullptr) >= 0)
        drain();
}
