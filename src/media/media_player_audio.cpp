// The file engine's sound: the sound output's pull decodes the audio
// packets, converts them to 44100 Hz stereo 16-bit and keeps the audio clock,
// which the sound output publishes with each hand-over.
// Everything here runs on the sound output's thread.
#include "media/media_player_file_engine.h"

#include <cstring>

namespace {

constexpr int64_t kBytesPerSecond = DSoundPlayer::kBytesPerSecond;

int64_t bytesToUs(int64_t bytes) { return bytes * 1000000 / kBytesPerSecond; }

} // namespace

void FileEngine::pullAudio(uint8_t* data, int byteCount, void* engine)
{
    static_cast<FileEngine*>(engine)->pullInto(data, byteCount);
}

void FileEngine::pullInto(uint8_t* data, int bytes)
{
    fillPull(data, bytes);
    // The clock goes out with this hand-over, never ahead of it.
    sound_.markPull(pullClockUs_);
}

void FileEngine::fillPull(uint8_t* data, int bytes)
{
    if (audioFlush_.exchange(false)) {
        // A seek: what was decoded before it is not played.
        avcodec_flush_buffers(audioDecoder_.get());
        leftoverPcm_.resetBuffer();
    }
    if (leftoverPcm_.getLen() >= bytes) {
        leftoverPcm_.takeData(data, bytes);
        pullClockUs_ += bytesToUs(bytes);
        return;
    }
    const int leftover = leftoverPcm_.takeData(data, leftoverPcm_.getLen());
    const int64_t leftoverUs = bytesToUs(leftover);
    int filled = leftover;
    bool firstFrame = true;
    ff::PacketPtr packet = ff::makePacket();
    std::vector<uint8_t> converted;
    converted.reserve(8192);
    while (filled < bytes && packet) {
        if (!audioQueue_.pop(packet.get())) {
            std::memset(data + filled, 0, size_t(bytes - filled));
            return;
        }
        if (audioFlush_.exchange(false))
            avcodec_flush_buffers(audioDecoder_.get());
        converted.clear();
        ff::decodePacket(audioDecoder_.get(), packet.get(), [&](const AVFrame* frame) {
            if (firstFrame && frame->best_effort_timestamp != AV_NOPTS_VALUE) {
                const double us = double(frame->best_effort_timestamp) * av_q2d(audioTimeBase_) * 1000000.0;
                pullClockUs_ = static_cast<int64_t>(us) - leftoverUs;
                firstFrame = false;
            }
            resampler_.convert(frame, converted);
        });
        av_packet_unref(packet.get());
        const int produced = static_cast<int>(converted.size());
        const int taken = std::min(bytes - filled, produced);
        if (taken > 0)
            std::memcpy(data + filled, converted.data(), size_t(taken));
        filled += taken;
        if (produced > taken)
            leftoverPcm_.appendBuffer(converted.data() + taken, produced - taken);
    }
}
