// The lesson recorder against a picture source of its own (no X server):
// the file's streams, pauses cut out of both time lines, the client's voice,
// the watermark, and one recording at a time.
#include "media/screen_recorder.h"
#include "media/record_audio_source.h"
#include "capture/common/sanitizer_build.h"
#include "platform/logger.h"

#include "recorder_test_support.h"
#include "screen_encode_test_support.h"
#include "../wait_until.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

#if defined(QV_THREAD_SANITIZER)
constexpr bool kUnderRaceChecker = true;
#else
constexpr bool kUnderRaceChecker = false;
#endif

class ScreenRecorderTest : public ::testing::Test {
protected:
    // Odd sides: the recording cuts them to even.
    FakePictureSource source_{321, 241};
    TempFolder folder_;
    std::string file_ = folder_.file("lesson.MP4");

    // Pushes the ADTS packets of `adts` at their real-time pace.
    static void pushVoice(ScreenRecorder& recorder, const std::vector<std::vector<uint8_t>>& packets)
    {
        auto next = std::chrono::steady_clock::now();
        for (const auto& p : packets) {
            recorder.pushClientVoice(p.data(), static_cast<int>(p.size()));
            next += std::chrono::microseconds(1024 * 1000000LL / 44100);
            std::this_thread::sleep_until(next);
        }
    }
};

TEST_F(ScreenRecorderTest, RecordsOneVideoAndOneSilentAudioStream)
{
    ScreenRecorder recorder(source_);
    ASSERT_TRUE(recorder.start(file_, false, 10, 300000));
    EXPECT_EQ(1, source_.registered());
    EXPECT_FALSE(recorder.start(folder_.file("second.MP4"), false, 10, 300000));  // a container exists
    const auto begin = std::chrono::steady_clock::now();
    recorder.run();
    EXPECT_FALSE(recorder.start(folder_.file("second.MP4"), false, 10, 300000));
    for (int i = 0; i < 15; ++i) {
        source_.change();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(recorder.stop());
    // 1.5 s on a quiet machine; a busy one sleeps longer.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_FALSE(recorder.stop());
    EXPECT_EQ(0, source_.registered());

    Json::Value info = probeStreams(file_);
    ASSERT_EQ(2u, info["streams"].size());
    const Json::Value& video = info["streams"][0];
    const Json::Value& audio = info["streams"][1];
    EXPECT_EQ("h264", video["codec_name"].asString());
    EXPECT_EQ("yuv420p", video["pix_fmt"].asString());
    EXPECT_EQ(320, video["width"].asInt());
    EXPECT_EQ(240, video["height"].asInt());
    EXPECT_EQ("aac", audio["codec_name"].asString());
    EXPECT_EQ("44100", audio["sample_rate"].asString());
    EXPECT_EQ(2, audio["channels"].asInt());
    EXPECT_EQ("", decodeErrors(file_));
    const double duration = std::stod(info["format"]["duration"].asString());
    EXPECT_GE(duration, 1.5 - 0.25);
    EXPECT_LE(duration, elapsed + 0.25);
    EXPECT_NEAR(streamEnd(file_, "v:0"), streamEnd(file_, "a:0"), 0.1);  // within a frame at 10 fps
    // Ten pictures a second of the time recorded; a tick a busy machine
    // misses is not made up.
    const int frames = recorder.statistics().videoFrames;
    EXPECT_LE(frames, elapsed * 10 + 2);
    EXPECT_GE(frames, 8) << "of " << elapsed * 10;
}

TEST_F(ScreenRecorderTest, AFailedWriteStopsOnceAndLeavesAPlayableFile)
{
    Logger log(folder_.file("log.txt"), true);
    setAppLogger(&log);
    ScreenRecorder recorder(source_);
    std::atomic<int> failures{0};
    recorder.setWriteFailureHandler([&] { ++failures; });
    ASSERT_TRUE(recorder.start(file_, false, 10, 300000));
    recorder.run();
    // A full disk, as the file sees it, once the first fragment (5 s) is
    // written whole: writes more than 4 KB beyond it fail, within the next
    // fragment's pictures and sound (its header, under 4 KB, is written
    // whole, as a full disk would). How large the first one is depends on
    // how many pictures a loaded machine made, and so on the sizes its
    // encoder gave them. Whole: the file holds pictures, and has stayed as
    // it is for a second.
    uintmax_t size = std::filesystem::file_size(file_);
    auto steadySince = std::chrono::steady_clock::now();
    bool whole = false;
    const auto written = steadySince + 120s;
    while (!whole && std::chrono::steady_clock::now() < written) {
        source_.change();
        std::this_thread::sleep_for(100ms);
        const uintmax_t now = std::filesystem::file_size(file_);
        if (now != size) {
            size = now;
            steadySince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - steadySince >= 1s) {
            whole = !packetTimes(file_, "v:0").empty() && std::filesystem::file_size(file_) == size;
            steadySince = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(whole) << "no fragment written";
    const rlim_t kFileLimit = rlim_t(size) + 4096;
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = kFileLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (failures.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        source_.change();
        std::this_thread::sleep_for(100ms);
    }
    for (int i = 0; i < 10; ++i) { // the recording goes on until it is stopped elsewhere
        source_.change();
        std::this_thread::sleep_for(50ms);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(failures.load(), 1);
    EXPECT_TRUE(recorder.writeFailed());
    EXPECT_TRUE(recorder.stopIfWriteFailed());
    EXPECT_FALSE(recorder.stopIfWriteFailed());
    EXPECT_FALSE(recorder.stop());
    EXPECT_EQ(0, source_.registered());
    setAppLogger(nullptr);

    const std::vector<uint8_t> bytes = readWholeFile(folder_.file("log.txt"));
    const std::string text(bytes.begin(), bytes.end());
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("writing the recording failed", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_EQ(text.find("a packet was not written"), std::string::npos);
    // What was written before the failure plays: the first fragment's
    // pictures, up to the next key frame 5 s after the first. (How many: ten a
    // second from the first picture, less the ticks a loaded machine missed,
    // which are not made up.)
    EXPECT_LE(std::filesystem::file_size(file_), kFileLimit);
    std::vector<double> times = packetTimes(file_, "v:0");
    ASSERT_GE(times.size(), 10u);
    std::sort(times.begin(), times.end());
    EXPECT_GE(times.back() - times.front(), 4.5) << "the first fragment's last picture";
}

TEST_F(ScreenRecorderTest, APauseIsCutOutOfPictureAndSound)
{
    ASSERT_TRUE(makeAacTone(folder_.file("voice.aac"), 1000, 1.0, 2));
    ASSERT_TRUE(makeAacTone(folder_.file("paused.aac"), 3000, 1.0, 2));
    const auto voice = adtsPackets(readWholeFile(folder_.file("voice.aac")));
    const auto pausedVoice = adtsPackets(readWholeFile(folder_.file("paused.aac")));
    ASSERT_GT(voice.size(), 30u);

    ScreenRecorder recorder(source_);
    ASSERT_TRUE(recorder.start(file_, true, 20, 300000));
    EXPECT_TRUE(recorder.hasClientVoice());
    recorder.run();
    const auto begin = std::chrono::steady_clock::now();
    auto since = [&begin] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    // Each part lasts until the recorder has encoded its pictures (20 a
    // second), not for a time: a loaded machine makes the first ones late.
    auto encoded = [&recorder](int64_t frames) {
        const int64_t until = recorder.statistics().videoFrames + frames;
        return waitUntil([&] { return recorder.statistics().videoFrames >= until; }, 60s);
    };
    ASSERT_TRUE(encoded(10));  // 0.5 s
    // The recorder's pause begins within the one call and ends within the
    // other, which a loaded machine may take long over: its length lies
    // between what passed from the first's return to the second's call and
    // what passed from the first's call to the second's return.
    const double pauseCalled = since();
    recorder.setPaused(true);
    const double pausedAt = since();
    pushVoice(recorder, pausedVoice);  // 1 s while paused: never in the file
    std::this_thread::sleep_for(1s);
    const double resumeCalled = since();
    recorder.setPaused(false);
    const double pause = resumeCalled - pausedAt;  // 2 s on a quiet machine: the shortest it can be
    const double longestPause = since() - pauseCalled;
    ASSERT_TRUE(encoded(6));  // 0.3 s
    const double voiceAt = since() - pause;  // 0.8 s of the file on a quiet machine
    pushVoice(recorder, voice);  // 1 s
    ASSERT_TRUE(encoded(8));  // 0.4 s
    // The file ends where the recording was stopped: between the call and
    // its return (which a loaded machine takes long over).
    const double stopping = since();
    const RecorderStatistics made = recorder.statistics();
    ASSERT_TRUE(recorder.stop());
    const double elapsed = since();

    EXPECT_EQ("", decodeErrors(file_));
    std::vector<double> frames = packetTimes(file_, "v:0");
    ASSERT_GT(frames.size(), 20u);
    // Under the race checker the recorder's threads run the whole recording
    // (voice, pause, resume, stop) for the checker to see, but several times
    // slower than real time: its sound clock then pulls late and drops from
    // full buffers, as it must. Where the pause and the voice land is
    // checked in the other passes.
    if (kUnderRaceChecker)
        return;
    std::sort(frames.begin(), frames.end());
    double largestGap = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        largestGap = std::max(largestGap, frames[i] - frames[i - 1]);
    // The two seconds of the pause are cut out; a busy machine may still
    // let a frame or a few come late.
    EXPECT_LT(largestGap, pause / 2) << "of a pause of " << pause << " s";
    const double videoEnd = streamEnd(file_, "v:0");
    EXPECT_GE(videoEnd, stopping - longestPause - 0.2);
    EXPECT_LE(videoEnd, elapsed - pause + 0.2);
    EXPECT_NEAR(videoEnd, streamEnd(file_, "a:0"), 0.05);

    std::vector<int16_t> sound = decodeSound(file_, folder_.file("sound.raw"));
    auto at = [](double seconds) { return static_cast<size_t>(seconds * 44100); };
    // The tone is placed on the picture's time line where it reached the
    // mix: not before it was sent, and after it by what decoding it took (a
    // loaded machine's while), far less than the pause it would follow if
    // the pause were not cut out of the sound. There it is whole.
    double onset = -1;
    for (double t = 0; onset < 0 && at(t + 0.05) <= sound.size(); t += 0.01)
        if (toneLevel(sound, at(t), at(t + 0.05), 1000) > 0.05)  // lavfi's sine: amplitude 1/8
            onset = t;
    ASSERT_GE(onset, 0.0) << "no tone; sent at " << voiceAt << " s";
    EXPECT_GE(onset, voiceAt - (longestPause - pause) - 0.1) << "sent at " << voiceAt << " s";
    EXPECT_LT(onset, voiceAt + pause / 2) << "sent at " << voiceAt << " s, after a pause of " << pause << " s";
    EXPECT_GT(toneLevel(sound, at(onset + 0.1), at(onset + 0.9), 1000), 0.05)
        << "from " << onset << " s; " << made.overflowBytes << " bytes dropped from full buffers, "
        << made.droppedSamples << " samples dropped and " << made.insertedSamples << " inserted to follow the picture";
    EXPECT_LT(toneLevel(sound, at(0.0), at(voiceAt - 0.05), 1000), 0.01);
    EXPECT_LT(toneLevel(sound, 0, sound.size(), 3000), 0.01);
}

// A solid grey screen; the watermark's top-right pixels in the first
// decoded frame follow the blend formula within the YUV round trip.
TEST_F(ScreenRecorderTest, TheWatermarkIsBlendedIntoTheTopRightCorner)
{
    struct Case {
        const char* name;
        QImage::Format format;
        int width, height;
        bool present;
        int alpha;  // expected alpha of the stored picture
    };
    const Case cases[] = {
        {"mark.png", QImage::Format_ARGB32, 64, 48, true, 200},
        {"mark.jpg", QImage::Format_RGB32, 64, 48, true, 127},
        {"screen.png", QImage::Format_ARGB32, 320, 240, false, 0},
        {"wide.png", QImage::Format_ARGB32, 330, 20, false, 0},
        {"missing.png", QImage::Format_ARGB32, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.width > 0) {
            QImage mark(c.width, c.height, c.format);
            mark.fill(QColor(0, 0, 255, c.format == QImage::Format_ARGB32 ? 200 : 255));
            ASSERT_TRUE(mark.save(QString::fromStdString(folder_.file(c.name)), nullptr, 100));
        }
        Watermark loaded = loadWatermark(folder_.file(c.name), 320, 240);
        ASSERT_EQ(c.present, loaded.present());
        if (c.present) {
            EXPECT_EQ(c.alpha, loaded.pixels[3]);
        }
    }

    ScreenRecorder recorder(source_);  // 0x40 grey everywhere
    ASSERT_TRUE(recorder.start(file_, false, 10, 2000000));
    recorder.setWatermark(folder_.file("mark.png"));
    EXPECT_TRUE(recorder.hasWatermark());
    recorder.run();
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(recorder.stop());
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-i", file_, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                   "rgb24", folder_.file("frame.rgb")}));
    std::vector<uint8_t> rgb = readWholeFile(folder_.file("frame.rgb"));
    ASSERT_EQ(320u * 240 * 3, rgb.size());
    auto pixel = [&](int x, int y) { return rgb.data() + (size_t(y) * 320 + x) * 3; };
    const float f = 200 / 255.0f;
    const int blue = static_cast<int>(f * 255 + (1 - f) * 0x40), grey = static_cast<int>((1 - f) * 0x40);
    const uint8_t* inside = pixel(320 - 32, 24);
    EXPECT_NEAR(grey, inside[0], 6);
    EXPECT_NEAR(grey, inside[1], 6);
    EXPECT_NEAR(blue, inside[2], 6);
    const uint8_t* outside = pixel(100, 120);
    EXPECT_NEAR(0x40, outside[0], 4);
    EXPECT_NEAR(0x40, outside[2], 4);
}

// A picture that changes in bands: each frame holds every band painted so
// far (only the changed rows are converted again), with the watermark
// blended over a band that crossed it and over the rows it did not touch.
TEST_F(ScreenRecorderTest, BandsThatChangeReachTheFileUnderTheWatermark)
{
    QImage mark(64, 48, QImage::Format_ARGB32);
    mark.fill(QColor(0, 0, 255, 200));
    ASSERT_TRUE(mark.save(QString::fromStdString(folder_.file("mark.png"))));
    ScreenRecorder recorder(source_);  // 0x40 grey, 320 x 240 recorded
    ASSERT_TRUE(recorder.start(file_, false, 10, 2000000));
    recorder.setWatermark(folder_.file("mark.png"));
    ASSERT_TRUE(recorder.hasWatermark());
    recorder.run();
    struct Band { int first, end; uint8_t grey; };
    const Band bands[] = {{100, 140, 0xFF}, {10, 20, 0x80}, {12, 14, 0x80}, {200, 210, 0x00}};
    for (const Band& b : bands) {
        const int64_t frames = recorder.statistics().videoFrames;
        ASSERT_TRUE(waitUntil([&] { return recorder.statistics().videoFrames >= frames + 2; }, 5s));
        source_.paintRows(b.first, b.end, b.grey);
    }
    const int64_t frames = recorder.statistics().videoFrames;
    ASSERT_TRUE(waitUntil([&] { return recorder.statistics().videoFrames >= frames + 2; }, 5s));
    ASSERT_TRUE(recorder.stop());

    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-i", file_, "-f", "rawvideo", "-pix_fmt", "rgb24",
                                   folder_.file("frames.rgb")}));
    const std::vector<uint8_t> rgb = readWholeFile(folder_.file("frames.rgb"));
    const size_t frameBytes = 320 * 240 * 3;
    ASSERT_GE(rgb.size(), frameBytes);
    const uint8_t* last = rgb.data() + (rgb.size() / frameBytes - 1) * frameBytes;
    auto pixel = [&](int x, int y) { return last + (size_t(y) * 320 + x) * 3; };
    struct Spot { int x, y, red, green, blue; };
    const float f = 200 / 255.0f;
    auto blended = [f](int grey) { return static_cast<int>((1 - f) * grey); };
    auto blendedBlue = [f](int grey) { return static_cast<int>(f * 255 + (1 - f) * grey); };
    const Spot spots[] = {
        {50, 120, 0xFF, 0xFF, 0xFF}, {50, 15, 0x80, 0x80, 0x80}, {50, 205, 0, 0, 0}, {50, 160, 0x40, 0x40, 0x40},
        {300, 15, blended(0x80), blended(0x80), blendedBlue(0x80)},   // the mark over a band
        {300, 30, blended(0x40), blended(0x40), blendedBlue(0x40)},   // the mark over the first picture
    };
    for (const Spot& s : spots) {
        const uint8_t* p = pixel(s.x, s.y);
        EXPECT_NEAR(p[0], s.red, 6) << s.x << "," << s.y;
        EXPECT_NEAR(p[1], s.green, 6) << s.x << "," << s.y;
        EXPECT_NEAR(p[2], s.blue, 6) << s.x << "," << s.y;
    }
}

TEST_F(ScreenRecorderTest, FailuresLeaveNothingRegistered)
{
    ScreenRecorder recorder(source_);
    EXPECT_FALSE(recorder.start(folder_.file("no/such/folder/x.MP4"), false, 10, 300000));
    EXPECT_EQ(0, source_.registered());
    FakePictureSource blank(0, 0);
    ScreenRecorder noScreen(blank);
    EXPECT_FALSE(noScreen.start(file_, false, 10, 300000));
    recorder.run();  // nothing started: nothing runs
    EXPECT_FALSE(recorder.stop());
    recorder.shutdown();
    EXPECT_FALSE(recorder.start(file_, false, 10, 300000));
}

TEST(RecorderBuffers, KeepTheNewestHalfSecond)
{
    MyBuffer buffer;
    std::vector<uint8_t> block(kRecordBufferLimitBytes - 4, 1);
    EXPECT_EQ(0, appendBounded(buffer, block.data(), int(block.size()), kRecordBufferLimitBytes));
    std::vector<uint8_t> more(8, 2);
    EXPECT_EQ(4, appendBounded(buffer, more.data(), 8, kRecordBufferLimitBytes));
    EXPECT_EQ(kRecordBufferLimitBytes, buffer.getLen());
    EXPECT_EQ(2, buffer.getBuffer()[kRecordBufferLimitBytes - 1]);
    std::vector<uint8_t> huge(kRecordBufferLimitBytes + 40, 3);
    EXPECT_EQ(kRecordBufferLimitBytes + 40, appendBounded(buffer, huge.data(), int(huge.size()), kRecordBufferLimitBytes));
    EXPECT_EQ(kRecordBufferLimitBytes, buffer.getLen());
}

}  // namespace
