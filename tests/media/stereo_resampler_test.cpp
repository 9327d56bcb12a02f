// The stereo resampler against ADTS files whose format changes halfway: the
// output keeps the tone's pitch and the file's length across the change.
#include "media/ff_helpers.h"
#include "media/stereo_resampler.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Converted {
    int64_t sampleFrames = 0;
    double expectedFrames = 0;   // each decoded frame's length at 44100 Hz
    int64_t risingCrossings = 0; // of the left channel, with hysteresis
    int rebuilds = 0;
};

// Decodes every frame of `path` and converts it to 44100 Hz stereo.
Converted convertFile(const std::string& path)
{
    Converted result;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return result;
    ff::InputPtr owned(input);
    if (avformat_find_stream_info(input, nullptr) < 0 || input->nb_streams < 1)
        return result;
    const AVCodec* codec = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
    ff::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), input->streams[0]->codecpar);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return result;
    StereoResampler resampler(44100, "test");
    std::vector<uint8_t> pcm;
    bool low = false;
    auto count = [&] {
        // Coding noise around zero is not a period of the tone.
        for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
            int16_t left = 0;
            std::memcpy(&left, &pcm[i], 2);
            if (left < -1000)
                low = true;
            else if (low && left > 1000) {
                low = false;
                ++result.risingCrossings;
            }
        }
        result.sampleFrames += int64_t(pcm.size() / 4);
        pcm.clear();
    };
    auto onFrame = [&](const AVFrame* f) {
        result.expectedFrames += double(f->nb_samples) * 44100.0 / f->sample_rate;
        resampler.convert(f, pcm);
    };
    ff::PacketPtr packet = ff::makePacket();
    while (av_read_frame(input, packet.get()) >= 0) {
        ff::decodePacket(decoder.get(), packet.get(), onFrame);
        av_packet_unref(packet.get());
        count();
    }
    ff::decodePacket(decoder.get(), nullptr, onFrame);
    count();
    result.rebuilds = resampler.rebuilds();
    return result;
}

} // namespace

TEST(StereoResampler, FollowsLayoutAndRateChangesWithinOneStream)
{
    TempFolder folder;
    struct Row { const char* name; std::vector<AacSegment> segments; };
    const Row rows[] = {
        {"surround-then-mono", {{6, 44100}, {1, 44100}}},
        {"44k-then-48k", {{2, 44100}, {2, 48000}}},
        {"mono-48k-then-stereo-22k", {{1, 48000}, {2, 22050}}},
    };
    constexpr double kSecondsEach = 1.5;
    constexpr int kTone = 1000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = folder.file(std::string(r.name) + ".aac");
        ASSERT_TRUE(makeJoinedAacTone(path, r.segments, kSecondsEach, kTone));
        const Converted c = convertFile(path);
        const double seconds = kSecondsEach * double(r.segments.size());
        // The pitch: every frame lasts as long after the conversion as
        // before it (a frame converted at another frame's rate would not;
        // the resampler holds back a few samples at most).
        EXPECT_NEAR(double(c.sampleFrames), c.expectedFrames, 64.0 * double(r.segments.size()));
        EXPECT_NEAR(c.expectedFrames, seconds * 44100, 0.06 * seconds * 44100); // priming and padding
        // Every period of the tone arrives, in both halves.
        EXPECT_NEAR(double(c.risingCrossings), seconds * kTone, 0.01 * seconds * kTone);
        EXPECT_EQ(c.rebuilds, 2);
    }
}
