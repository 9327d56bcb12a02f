// The file engine's display thread: decodes the video packets and
// hands each picture to the surface, paced against the audio clock so that
// it reaches the screen when its sound is heard: each is let go earlier by
// the time the last pictures took from there to the screen.
#include "media/media_player_file_engine.h"

#include "media/frame_converter.h"
#include "media/media_player_rules.h"
#include "media/video_static.h"
#include "platform/logger.h"

#include <array>
#include <chrono>
#include <utility>

namespace {

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepUs(int64_t us)
{
    if (us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

int64_t stampUs(int64_t stamp, AVRational timeBase)
{
    return static_cast<int64_t>(double(stamp) * av_q2d(timeBase) * 1000000.0);
}

} // namespace

int64_t FileEngine::audioReferenceUs() const
{
    // The media time now audible: the clock marks the start of the half
    // handed over last, which plays after what SDL and the sound server
    // still hold (the server's part as it last reported it).
    // The clock and what is still held of its half are read as one pair.
    const DSoundPlayer::Handed handed = sound_.handed();
    return handed.mark - static_cast<int64_t>(handed.bufferedSeconds * 1000000.0) - soundServerHoldUs();
}

void FileEngine::dispProc()
{
    const int64_t interval = player_rules::pictureIntervalUs(frameRate_);
    const bool withAudio = audioStream_ >= 0;
    AVCodecContext* decoder = videoDecoder_.get();
    FrameConverter converter(kConvertThreads);
    ff::PacketPtr packet = ff::makePacket();
    int64_t lastRender = 0;
    // The way to the screen, measured on this open's own pictures: when the
    // pacing let each go (by its number) and when a paint presented it.
    player_rules::ScreenDelayEstimate screenDelay;
    std::array<std::pair<uint64_t, int64_t>, 16> released{};
    uint64_t measured = 0; // the newest presented number taken
    while (packet && !closing_.load()) {
        if (paused_.load()) {
            sleepUs(20000);
            continue;
        }
        if (!videoQueue_.pop(packet.get())) {
            sleepUs(interval);
            continue;
        }
        const int64_t t0 = nowUs();
        if (videoFlush_.exchange(false))
            avcodec_flush_buffers(decoder);
        // An empty packet follows the input's last one: drain the decoder.
        const bool last = packet->data == nullptr && packet->size == 0;
        ff::decodePacket(decoder, last ? nullptr : packet.get(), [&](const AVFrame* frame) {
            if (closing_.load())
                return;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                videoClock_.store(stampUs(frame->best_effort_timestamp, videoTimeBase_));
            const int64_t delay = std::max<int64_t>(0, interval - (nowUs() - t0) - lastRender);
            if (const CVideoStatic::Presented p = sink_.surface->lastPresented(); p.number != measured) {
                for (const auto& [number, at] : released)
                    if (number == p.number)
                        screenDelay.add(p.atUs - at);
                measured = p.number;
            }
            int64_t reference = videoClock_.load();
            if (withAudio) {
                // What is heard when this picture would reach the screen.
                reference = audioReferenceUs() + screenDelay.us();
                // A picture far behind the sound whose successor is already
                // queued would only hold the video further back: it is
                // neither converted nor shown.
                if (videoClock_.load() - reference < -kFileLateUs && videoQueue_.count() > 0) {
                    sink_.counters->skippedPictures.fetch_add(1);
                    return;
                }
                sleepUs(player_rules::paceSleepUs(videoClock_.load() - reference, delay, interval));
                reference = audioReferenceUs() + screenDelay.us();
            } else {
                sleepUs(delay);
            }
            const int64_t t2 = nowUs();
            const uint64_t handed = sink_.counters->filePictures.load();
            released[handed % released.size()] = {handed + 1, t2};
            showFilePicture(frame, converter, reference);
            lastRender = nowUs() - t2;
        });
        av_packet_unref(packet.get());
        if (last)
            videoDrained_.store(true);
    }
    converter.release();
    avcodec_flush_buffers(decoder);
    logout("dispProc returned");
}

void FileEngine::showFilePicture(const AVFrame* frame, FrameConverter& converter, int64_t referenceUs)
{
    // Numbered over the window's life, so that a number the surface still
    // reports from an earlier open is never taken for one of this open.
    const uint64_t number = sink_.counters->filePictures.load() + 1;
    if (!handPicture(frame, converter, AV_PIX_FMT_BGRA, number))
        return;
    sink_.counters->filePictures.store(number);
    if (sink_.pictureHanded)
        sink_.pictureHanded(videoClock_.load(), referenceUs);
}
