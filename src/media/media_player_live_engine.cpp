#include "media/media_player_live_engine.h"

#include "capture/common/clock.h"
#include "media/frame_converter.h"
#include "platform/logger.h"

namespace {

const AVCodec* liveDecoder(int codecIndex)
{
    switch (codecIndex) {
    case 0: return avcodec_find_decoder(AV_CODEC_ID_H264);
    case 1: return avcodec_find_decoder(AV_CODEC_ID_VP8);
    case 2: return avcodec_find_decoder(AV_CODEC_ID_HEVC);
    default: return nullptr; // 3 names no decoder
    }
}

} // namespace

LiveEngine::LiveEngine(PlayerSink sink, LivePacketQueue& queue, int hasBFrames)
    : PlayerEngine(std::move(sink)), queue_(queue), hasBFrames_(hasBFrames)
{
}

LiveEngine::~LiveEngine()
{
    // The window closes an engine before it destroys it; this covers one
    // whose open failed.
    close(0);
    if (decoder_)
        avcodec_flush_buffers(decoder_.get());
}

bool LiveEngine::open(bool bgra, int width, int height, int codecIndex)
{
    if (width < 1 || height < 1)
        return false;
    const AVCodec* codec = liveDecoder(codecIndex);
    if (!codec)
        return false;
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return false;
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->width = width;
    context->height = height;
    context->bit_rate = int64_t(width) * height * 4;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->has_b_frames = hasBFrames_;
    // Frame threads would hold several pictures back; slices cost no latency.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = 0;
    if (const int error = avcodec_open2(context.get(), codec, nullptr); error < 0) {
        logout("live decoder %s does not open: %s", codec->name, ff::errorText(error).c_str());
        return false;
    }
    decoder_ = std::move(context);
    codec_ = static_cast<LiveCodec>(codecIndex);
    order_ = bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
    width_ = width;
    height_ = height;
    // From now on pushed packets are queued for this open.
    queue_.open(codec_);
    return true;
}

void LiveEngine::start()
{
    thread_ = std::thread(&LiveEngine::decodeThread, this);
}

void LiveEngine::close(int closeSleepMs)
{
    if (beginClose())
        return;
    // Wakes the decode thread; the queued packets go with it.
    queue_.close();
    if (closeSleepMs > 0)
        sleep2(unsigned(closeSleepMs));
    if (thread_.joinable())
        thread_.join();
}

void LiveEngine::decodeThread()
{
    FrameConverter converter(kConvertThreads);
    AVCodecContext* decoder = decoder_.get();
    int64_t lastFailureLogMs = 0;
    int failuresSinceLog = 0;
    int64_t lastShownMs = gettime();
    while (!closing_.load()) {
        LivePacket packet = queue_.take();
        if (!packet.data)
            break; // closed
        if (sink_.beforeDecode)
            sink_.beforeDecode(packet.number);
        if (closing_.load())
            break;
        // The packet's number travels with its picture through the decoder.
        decoder->reordered_opaque = int64_t(packet.number);
        const int result = ff::decodePacket(decoder, packet.data.get(), [&](const AVFrame* frame) {
            sink_.counters->livePictures.fetch_add(1);
            // A picture whose successor is already waiting would reach the
            // screen after its time: only the newest one is converted and
            // shown, so a backlog costs pictures, never delay. While a
            // backlog lasts one picture still goes out every kLateLimitMs.
            const int64_t now = gettime();
            if (queue_.packets() > 0 && now - lastShownMs < kLateLimitMs) {
                sink_.counters->skippedPictures.fetch_add(1);
                return;
            }
            lastShownMs = now;
            handPicture(frame, converter, order_, uint64_t(frame->reordered_opaque));
        });
        if (result < 0 && result != AVERROR_EOF) {
            ++failuresSinceLog;
            const int64_t now = gettime();
            if (now - lastFailureLogMs >= 1000) {
                logout("live packet not decoded (%d since last report): %s", failuresSinceLog,
                       ff::errorText(result).c_str());
                lastFailureLogMs = now;
                failuresSinceLog = 0;
            }
        }
    }
    converter.release();
}
