// FFmpeg's and libx264's messages in the process's log: warnings and errors
// line by line, nothing on standard error, no statistics, bursts cut.
#include "capture/common/clock.h"
#include "media/ff_helpers.h"
#include "media/ff_log.h"
#include "media_test_support.h"
#include "platform/logger.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// Gives each test a log file and a captured standard error in one temporary folder. The log
// callback, the app logger and descriptor 2 are process-wide, so TearDown has to put each of them
// back.
class FfLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger_ = std::make_unique<Logger>(folder_.file("log.txt"), true);
        setAppLogger(logger_.get());
        ff::routeLogToHubLog();
        // Standard error goes to a file of its own while the test runs.
        std::fflush(stderr);
        // Keeps the real standard error open under another number, so that TearDown can restore
        // it.
        savedStderr_ = dup(2);
        const int err = open(folder_.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        ::close(err);
    }
    void TearDown() override
    {
        // Text still buffered must go to the captured file before descriptor 2 points back to the
        // real one.
        std::fflush(stderr);
        dup2(savedStderr_, 2);
        ::close(savedStderr_);
        // FFmpeg gets its default callback back before the logger goes away, so that no later
        // message is routed to a destroyed logger.
        av_log_set_callback(av_log_default_callback);
        setAppLogger(nullptr);
        logger_.reset();
    }
    // Reads the file afresh on each call, so a test that polls sees lines added since the last
    // look.
    std::string text(const char* name) const
    {
        const std::vector<uint8_t> bytes = readWholeFile(folder_.file(name));
        return std::string(bytes.begin(), bytes.end());
    }

    TempFolder folder_;
    std::unique_ptr<Logger> logger_;
    int savedStderr_ = -1;
};

// A few pictures through libx264, which prints its statistics at the end.
void encodeWithX264()
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(codec, nullptr);
    ff::CodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = 64;
    c->height = 64;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    ASSERT_EQ(avcodec_open2(c.get(), codec, nullptr), 0);
    ff::FramePtr frame = ff::makeFrame();
    frame->width = 64;
    frame->height = 64;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    ff::PacketPtr packet = ff::makePacket();
    // Eleven passes: 0 to 9 send a picture each, and pass 10 sends null to drain the pictures the
    // encoder has held back for lookahead and reordering.
    for (int i = 0; i <= 10; ++i) {
        if (i < 10) {
            // The encoder may still hold a reference to the last picture's buffer; writing without
            // this could change a picture already queued.
            av_frame_make_writable(frame.get());
            // Plane 0 is luma with 64 rows; the two chroma planes of 4:2:0 have half as many, 32.
            // The size uses linesize because rows may be padded.
            for (int p = 0; p < 3; ++p)
                std::memset(frame->data[p], 16 * i, size_t(frame->linesize[p]) * (p ? 32 : 64));
            frame->pts = i;
        }
        avcodec_send_frame(c.get(), i < 10 ? frame.get() : nullptr);
        // Takes packets until the encoder wants more input or has ended, since one picture may
        // yield none or several.
        while (avcodec_receive_packet(c.get(), packet.get()) == 0)
            av_packet_unref(packet.get());
    }
}

} // namespace

TEST_F(FfLogTest, WarningsAndErrorsReachTheLogLineByLine)
{
    av_log(nullptr, AV_LOG_ERROR, "first %d\n", 1);
    // Two calls with one newline between them: the log must hold them as a single line with a
    // single prefix.
    av_log(nullptr, AV_LOG_WARNING, "in ");
    av_log(nullptr, AV_LOG_WARNING, "pieces\n");
    av_log(nullptr, AV_LOG_INFO, "informational\n");
    av_log(nullptr, AV_LOG_DEBUG, "debugging\n");
    encodeWithX264();
    // A failed probe of the demuxers prints nothing either.
    const std::string garbage = folder_.file("garbage.mp4");
    // The temporary stream closes at the end of this statement, so the garbage is on disk before
    // the probe reads it.
    std::ofstream(garbage) << std::string(3000, 'x');
    int error = 0;
    EXPECT_FALSE(ff::openInput(garbage.c_str(), nullptr, nullptr, &error));
    // Without this flush, stray output could sit in the buffer and the check for an empty file
    // would pass wrongly.
    std::fflush(stderr);
    const std::string log = text("log.txt");
    EXPECT_NE(log.find("ffmpeg: first 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ffmpeg: in pieces\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("informational"), std::string::npos);
    EXPECT_EQ(log.find("debugging"), std::string::npos);
    EXPECT_EQ(log.find("x264"), std::string::npos) << "statistics are informational";
    EXPECT_EQ(text("stderr.txt"), "");
}

TEST_F(FfLogTest, ABurstIsCutAndCounted)
{
    for (int i = 0; i < 200; ++i)
        av_log(nullptr, AV_LOG_ERROR, "broken packet %d\n", i);
    size_t lines = 0;
    // Each search starts one character past the last match, so every occurrence counts once. The
    // file is read again each time, but nothing writes to it meanwhile.
    for (size_t at = 0; (at = text("log.txt").find("broken packet", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_LE(lines, size_t(2 * ff::kMaxLinesPerSecond)); // the burst may straddle two seconds
    // The next second's first line says how many were left out.
    const int64_t deadline = gettime() + 30000;
    while (text("log.txt").find("lines left out") == std::string::npos && gettime() < deadline) {
        // The count comes out together with a new line, so the loop has to keep logging and not
        // just wait.
        av_log(nullptr, AV_LOG_ERROR, "later\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(text("log.txt").find("lines left out"), std::string::npos);
}
