/*
 * Checks the thin helpers around FFmpeg's C API: building packets and extradata, opening inputs,
 * running the decode loop, interrupting, and fixing timestamps. Each test makes its own objects
 * and shares nothing with the others. Much of what is checked is ownership, so some steps pass
 * simply by not crashing or leaking under a memory checker. Only the decode test needs real media,
 * which it makes in a temporary folder.
 */
#include "media/ff_helpers.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(FfHelpers, PaddedPacketCopiesAndEndsInZeroPadding)
{
    std::vector<uint8_t> payload(100, 0xAB);
    ff::PacketPtr packet = ff::makePaddedPacket(payload.data(), 100);
    ASSERT_TRUE(packet);
    EXPECT_EQ(ff::kInputPadding, 64);
    EXPECT_EQ(packet->size, 100);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), packet->data));
    // FFmpeg's bit readers may read past the end of the payload, so the bytes there must exist and
    // be zero.
    EXPECT_TRUE(std::all_of(packet->data + 100, packet->data + 100 + ff::kInputPadding,
                            [](uint8_t b) { return b == 0; }));
    // A negative size must give an empty pointer, not a packet.
    EXPECT_FALSE(ff::makePaddedPacket(payload.data(), -1));
}

TEST(FfHelpers, ExtradataIsAHeapCopyThatTheContextFrees)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    ASSERT_NE(codec, nullptr);
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    const uint8_t config[2] = {0x12, 0x10}; // AAC LC, 44100 Hz, stereo
    ASSERT_TRUE(ff::setExtradata(context.get(), config, 2));
    ASSERT_TRUE(ff::setExtradata(context.get(), config, 2)); // replaces, frees the first
    // The context frees its extradata with FFmpeg's own allocator, so keeping a pointer to this
    // stack array would break at release.
    EXPECT_NE(context->extradata, config);
    EXPECT_EQ(context->extradata_size, 2);
    // Index 2 is the first byte after the two of the config, so it belongs to the padding.
    EXPECT_EQ(context->extradata[2], 0);
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    // The context's release frees the copy (ASan would report a bad free).
}

TEST(FfHelpers, DecodeLoopDeliversEveryFrameAndDrains)
{
    TempFolder temp;
    const std::string file = temp.file("tone.aac");
    ASSERT_TRUE(makeAacTone(file, 440, 1.0, 2));

    int error = 0;
    ff::InputPtr input = ff::openInput(file.c_str(), nullptr, nullptr, &error);
    ASSERT_TRUE(input) << ff::errorText(error);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    const AVStream* stream = input->streams[0];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    ff::CodecContextPtr context(avcodec_alloc_context3(codec));
    ASSERT_GE(avcodec_parameters_to_context(context.get(), stream->codecpar), 0);
    ASSERT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);

    int64_t samples = 0;
    std::vector<ff::FramePtr> kept;
    auto onFrame = [&](const AVFrame* frame) {
        samples += frame->nb_samples;
        // Two frames are enough to see that keeping the second does not disturb the first; they
        // are read only after the decoder has been drained.
        if (kept.size() < 2)
            kept.push_back(ff::keepFrame(frame));
    };
    ff::PacketPtr packet = ff::makePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        EXPECT_EQ(ff::decodePacket(context.get(), packet.get(), onFrame), 0);
        // The packet is reused for each read, so its reference must be dropped first or the data
        // would leak.
        av_packet_unref(packet.get());
    }
    // A null packet starts the drain: the decoder hands out what it still holds, then reports the
    // end of the stream.
    EXPECT_EQ(ff::decodePacket(context.get(), nullptr, onFrame), AVERROR_EOF);
    // The encoder's priming and padding come on top of the 44100 samples.
    EXPECT_GE(samples, 44100);
    // 44100 samples need 44 AAC frames of 1024, or 45056 samples; the bound of 47172 leaves room
    // for two more frames.
    EXPECT_LE(samples, 44100 + 3 * 1024);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1]->nb_samples, 1024) << "a kept frame outlives the decode loop";
}

TEST(FfHelpers, FailedOpenLeavesNothingToFree)
{
    int error = 0;
    EXPECT_FALSE(ff::openInput("/nonexistent/qv-media-none.mp4", nullptr, nullptr, &error));
    EXPECT_LT(error, 0);
    // With custom I/O the helper frees the I/O context and its buffer.
    auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
    // A read-only context whose first read already reports the end, so no demuxer can recognise
    // anything and the open has to fail.
    AVIOContext* io = avio_alloc_context(buffer, 4096, 0, nullptr,
                                         [](void*, uint8_t*, int) { return AVERROR_EOF; }, nullptr, nullptr);
    ASSERT_NE(io, nullptr);
    // After this call neither io nor buffer may be touched or freed here, as the helper has
    // released both.
    EXPECT_FALSE(ff::openInput("", io, nullptr, &error));
}

TEST(FfHelpers, InterruptFlagStopsAndTimestampsKeepIncreasing)
{
    ff::InterruptFlag flag;
    AVIOInterruptCB cb = flag.callback();
    EXPECT_EQ(cb.callback(cb.opaque), 0);
    flag.set();
    // FFmpeg polls this callback during blocking I/O and gives up when it returns non-zero.
    EXPECT_EQ(cb.callback(cb.opaque), 1);

    int64_t last = AV_NOPTS_VALUE;
    // The last result carries over between calls: the second 3 becomes 4, the late 2 becomes 5,
    // the missing timestamp becomes 6, and 10 is ahead again and passes unchanged.
    const int64_t in[] = {0, 3, 3, 2, AV_NOPTS_VALUE, 10};
    const int64_t out[] = {0, 3, 4, 5, 6, 10};
    for (size_t i = 0; i < std::size(in); ++i)
        EXPECT_EQ(ff::nextIncreasingPts(last, in[i]), out[i]) << i;

    ff::PacketPtr packet = ff::makePacket();
    packet->pts = packet->dts = 25;
    packet->duration = 1;
    // One tick of 1/25 s is 12800 / 25 = 512 ticks of the new base, so 25 ticks become 12800.
    ff::rescalePacket(packet.get(), AVRational{1, 25}, AVRational{1, 12800});
    EXPECT_EQ(packet->pts, 12800);
    EXPECT_EQ(packet->duration, 512);
}
