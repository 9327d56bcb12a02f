// The length of ADTS files counted from their frames: a quiet first second,
// which the demuxer's bit-rate estimate takes several times too long, an
// ID3v2 tag in front and a tag at the end, a frame cut by the end, and a
// phone's file counted from what the demuxer buffered of its start.
#include "media/adts_duration.h"
#include "media/ff_helpers.h"
#include "media_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 5.0 s at 44100 Hz whose first second is silent.
bool makeQuietStart(const std::string& path, double seconds = 5.0)
{
    return runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                              "anoisesrc=a=0.3:sample_rate=44100:d=" + std::to_string(seconds), "-af",
                              "volume=enable='lt(t,1)':volume=0", "-c:a", "aac", "-b:a", "128k", "-f", "adts", path});
}

// Opens `bytes` through an I/O context of ours (as a phone's file is) and probes it.
struct MemoryInput {
    explicit MemoryInput(const std::vector<uint8_t>& bytes) : bytes_(bytes)
    {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, this, &read, nullptr, &seek);
        AVFormatContext* input = avformat_alloc_context();
        input->pb = io;
        if (avformat_open_input(&input, nullptr, nullptr, nullptr) == 0 &&
            avformat_find_stream_info(input, nullptr) >= 0)
            context = input;
    }
    ~MemoryInput()
    {
        AVIOContext* io = context ? context->pb : nullptr;
        avformat_close_input(&context);
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
    static int read(void* opaque, uint8_t* to, int size)
    {
        auto* self = static_cast<MemoryInput*>(opaque);
        const int64_t n = std::min<int64_t>(size, int64_t(self->bytes_.size()) - self->position_);
        if (n <= 0)
            return AVERROR_EOF;
        std::memcpy(to, self->bytes_.data() + self->position_, size_t(n));
        self->position_ += n;
        return int(n);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<MemoryInput*>(opaque);
        if (whence == AVSEEK_SIZE)
            return int64_t(self->bytes_.size());
        self->position_ = (whence & 3) == SEEK_SET ? offset : (whence & 3) == SEEK_CUR ? self->position_ + offset
                                                                                        : int64_t(self->bytes_.size()) + offset;
        return self->position_;
    }
    static constexpr int kBuffer = 65536;
    const std::vector<uint8_t>& bytes_;
    int64_t position_ = 0;
    AVFormatContext* context = nullptr;
};

// The demuxer's packets (one frame of 1024 samples each) over the whole file.
int64_t readLengthUs(const std::string& path)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    if (avformat_find_stream_info(input, nullptr) < 0 || avformat_seek_file(input, -1, 0, 0, 0, 0) < 0) {
        avformat_close_input(&input);
        return -1;
    }
    int64_t packets = 0;
    AVPacket* packet = av_packet_alloc();
    const int rate = input->streams[0]->codecpar->sample_rate;
    while (av_read_frame(input, packet) >= 0) {
        ++packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return rate > 0 ? int64_t(double(packets) * 1024.0 / rate * 1e6 + 0.5) : -1;
}

} // namespace

TEST(AdtsDuration, AQuietStartIsCountedFromTheFramesNotTheFirstBitRate)
{
    TempFolder folder;
    const std::string path = folder.file("quiet.aac");
    ASSERT_TRUE(makeQuietStart(path));
    const std::vector<uint8_t> bytes = readAll(path);
    MemoryInput probed(bytes);
    ASSERT_NE(probed.context, nullptr);
    EXPECT_GT(probed.context->duration, 6000000) << "the demuxer's estimate this counting replaces";

    const int64_t exact = readLengthUs(path);
    // The encoder's priming makes it a frame or two longer than 5.0 s.
    EXPECT_NEAR(double(exact), 5.0e6, 50000.0);
    EXPECT_NEAR(double(adtsDurationOf(probed.context, int64_t(bytes.size()), path)), double(exact), 1.0);
    // A phone's file: counted from the buffered start (64 KiB of its 80).
    EXPECT_NEAR(double(adtsDurationOf(probed.context, int64_t(bytes.size()), "")), double(exact), 0.03 * 5.0e6);
}

TEST(AdtsDuration, APhonesLongerFileIsExtrapolatedFromItsBufferedStart)
{
    TempFolder folder;
    const std::string path = folder.file("long.aac");
    ASSERT_TRUE(makeQuietStart(path, 20.0));
    const std::vector<uint8_t> bytes = readAll(path);
    ASSERT_GT(bytes.size(), size_t(MemoryInput::kBuffer) * 2);
    MemoryInput probed(bytes);
    ASSERT_NE(probed.context, nullptr);
    const int64_t estimate = adtsDurationOf(probed.context, int64_t(bytes.size()), "");
    // The buffered start holds the quiet second: its average frame is small,
    // so the estimate is long, but by a fraction, not several times.
    EXPECT_NEAR(double(estimate), 20.0e6, 0.25 * 20.0e6);
    EXPECT_LT(std::abs(estimate - 20000000), std::abs(probed.context->duration - 20000000));
}

TEST(AdtsDuration, TagsAroundTheFramesAndACutFrame)
{
    TempFolder folder;
    const std::string path = folder.file("tone.aac");
    ASSERT_TRUE(makeQuietStart(path, 1.0));
    const std::vector<uint8_t> frames = readAll(path);
    const AdtsCount plain = countAdtsFrames(frames.data(), frames.size());
    ASSERT_GT(plain.frames, 40);
    EXPECT_EQ(plain.bytes, int64_t(frames.size()));
    EXPECT_EQ(plain.sampleRate, 44100);

    // An ID3v2 tag of 10 + 20 bytes in front, a 128-byte tag at the end.
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    tagged.resize(30, 0);
    tagged.insert(tagged.end(), frames.begin(), frames.end());
    std::vector<uint8_t> end(128, 0);
    std::memcpy(end.data(), "TAG", 3);
    tagged.insert(tagged.end(), end.begin(), end.end());
    ASSERT_EQ(id3v2Size(tagged.data(), tagged.size()), 30u);
    const AdtsCount counted = countAdtsFrames(tagged.data() + 30, tagged.size() - 30);
    EXPECT_EQ(counted.frames, plain.frames);
    EXPECT_EQ(counted.samples, plain.samples);

    // The end cuts the last frame: it is not counted.
    const AdtsCount cut = countAdtsFrames(frames.data(), frames.size() - 3);
    EXPECT_EQ(cut.frames, plain.frames - 1);
    EXPECT_EQ(adtsDurationUs(AdtsCount{}, 1000, true), 0);
    EXPECT_EQ(countAdtsFrames(nullptr, 0).frames, 0);
}
