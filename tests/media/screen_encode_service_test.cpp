// The screen encode service against a picture source of its own: settings,
// joining and leaving consumers, closeAll, concurrent registrations, the
// skip rule, a source without a size and pictures that change in bands.
#include "screen_capture_test_support.h"
#include "../wait_until.h"
#include "screen_encode_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

// Checks first how settings become a stream description, then runs ScreenEncodeService on fake
// picture sources. Consumers share one encoder: the first addConsumer starts it, and the last
// removal or closeAll delivers the stop and ends it. Packets land in recorders while the test
// thread polls them. Fixture tests have a source that a thread keeps changing, the pace test moves
// its clock by hand, and the last test decodes the stream to look at its pixels.
TEST(ScreenEncodeSettings, SettingsGiveTheStream)
{
    struct Case {
        const char* what;
        int screenWidth, screenHeight;
        ScreenEncodeSettings settings;
        ScreenStreamDescription expected;
    };
    // The expected values are width, height, frame rate and bit rate. The bit rates fit a base of
    // 512000, 1024000 or 1536000 for quality 0, 1 or 2, times the square root of rate / 20:
    // quality 2 at 30 gives 1536000 x 1.2247 = 1881208, and quality 0 at 5 gives 512000 x 0.5 =
    // 256000. Rates are held to 5 to 30, and odd sizes are rounded down.
    const Case cases[] = {
        {"defaults", 1920, 1080, {20, 1, ""}, {1366, 768, 20, 1024000}},
        {"FRAME_RATE 40 gives 30", 1920, 1080, {40, 2, ""}, {1920, 1080, 30, 1881208}},
        {"FRAME_RATE 3 gives 5", 1920, 1080, {3, 0, ""}, {1280, 720, 5, 256000}},
        {"a 2160-tall screen at 20 gives 15", 3840, 2160, {20, 1, ""}, {1366, 768, 15, 886810}},
        {"QUALITY 0 on 1920 x 1200", 1920, 1200, {20, 0, ""}, {1280, 720, 20, 512000}},
        {"QUALITY 0 on 1920 x 1200, zavun", 1920, 1200, {20, 0, "zavun"}, {1366, 768, 20, 512000}},
        {"QUALITY 2 on 2560 x 1440", 2560, 1440, {20, 2, ""}, {1920, 1080, 20, 1536000}},
        {"QUALITY 2 on 1366 x 768", 1366, 768, {20, 2, ""}, {1366, 768, 20, 1536000}},
        {"QUALITY 9 is 2, -1 is 0", 1366, 768, {5, -1, ""}, {1280, 720, 5, 256000}},
        {"an odd width is made even", 1365, 768, {20, 1, ""}, {1364, 768, 20, 1024000}},
        {"an odd height is made even", 1280, 721, {20, 1, ""}, {1280, 720, 20, 1024000}},
        {"no capture size", 0, 0, {20, 1, ""}, {0, 0, 20, 1024000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeScreenStream(c.screenWidth, c.screenHeight, c.settings), c.expected) << c.what;
    // The table's row passes only the quality of -1, so the upper limit is checked here.
    EXPECT_EQ(screenEncodeLevel(9), 2);
}

using namespace std::chrono_literals;

namespace {

class ScreenEncode : public ::testing::Test {
protected:
    FakePictureSource source_ {640, 360};
    std::atomic<bool> moving_ {true};
    // Declared last because the thread starts in this initializer and at once uses source_ and
    // moving_. A change every 20 ms, up to 50 a second, keeps ahead of the stream rates used here.
    std::thread mover_ {[this] {
        while (moving_.load()) {
            source_.change();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }};
    void stillScreen()
    {
        moving_.store(false);
        // A test may already have stopped the thread, and TearDown calls this again; joining twice
        // would throw. Leaving it unjoined would end the process in the thread's destructor.
        if (mover_.joinable())
            mover_.join();
    }
    void TearDown() override { stillScreen(); }
};

}  // namespace

TEST_F(ScreenEncode, AJoiningConsumerStartsAtAKeyFrameEvenOnAStillScreen)
{
    stillScreen();
    ScreenEncodeService service(source_, encodeOptions(20, 1));
    PacketRecorder first, second;
    int64_t a = service.addConsumer(&PacketRecorder::callback, &first);
    Json::Value header;
    ASSERT_TRUE(service.getHeader(header));
    EXPECT_EQ(header["width"].asInt(), 640);
    EXPECT_EQ(header["height"].asInt(), 360);
    EXPECT_EQ(header["frameRate"].asInt(), 20);
    ASSERT_TRUE(waitUntil([&] { return first.packets() >= 1; }, 20s));
    EXPECT_TRUE(first.calls().front().keyFrame);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The number of calls so far is also the index of the next one, which must be the key frame
    // made for the joining consumer.
    size_t before = first.calls().size();
    int64_t b = service.addConsumer(&PacketRecorder::callback, &second);
    EXPECT_NE(a, b);
    // An unchanged picture is otherwise looked at once a second, so a packet within 500 ms must
    // come from the joining itself.
    ASSERT_TRUE(waitUntil([&] { return second.packets() >= 1; }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(second.calls().front().keyFrame);
    auto calls = first.calls();
    // Also guards the index used on the next line.
    ASSERT_GT(calls.size(), before);
    EXPECT_TRUE(calls[before].keyFrame) << "the first consumer sees the same key frame";

    service.removeConsumer(b);
    EXPECT_EQ(second.stops(), 0u) << "only the last one to leave stops the stream";
    service.removeConsumer(a);
    EXPECT_EQ(first.stops(), 1u) << "kind 3 before removeConsumer returns";
    EXPECT_FALSE(service.getHeader(header));
    EXPECT_EQ(source_.registered(), 0);
}

TEST_F(ScreenEncode, CloseAllThenAddStreamsAgainAndOldHandlesAreInert)
{
    ScreenEncodeService service(source_, encodeOptions(20));
    PacketRecorder old1, old2, fresh;
    int64_t h1 = service.addConsumer(&PacketRecorder::callback, &old1);
    int64_t h2 = service.addConsumer(&PacketRecorder::callback, &old2);
    ASSERT_TRUE(waitUntil([&] { return old1.packets() > 0; }, 20s));
    service.closeAll();
    EXPECT_EQ(old1.stops(), 1u);
    EXPECT_EQ(old2.stops(), 1u);
    EXPECT_EQ(service.consumerCount(), 0u);

    int64_t h3 = service.addConsumer(&PacketRecorder::callback, &fresh);
    ASSERT_TRUE(waitUntil([&] { return fresh.packets() > 0; }, 20s)) << "a stream after closeAll";
    EXPECT_TRUE(fresh.calls().front().keyFrame);
    // Removed while the new stream runs, so a stale handle that matched the new consumer would end
    // it.
    service.removeConsumer(h1);
    service.removeConsumer(h2);
    service.removeConsumer(987654);
    size_t packets = fresh.packets();
    EXPECT_TRUE(waitUntil([&] { return fresh.packets() > packets; }, 20s)) << "stale handles stopped the stream";
    EXPECT_EQ(fresh.stops(), 0u);
    // The first two consumers shared one thread, and the one after closeAll got the second.
    EXPECT_EQ(service.encoderThreadsStarted(), 2);
    service.removeConsumer(h3);
    EXPECT_EQ(fresh.stops(), 1u);
}

TEST_F(ScreenEncode, RegistrationsFromTwoThreadsNeverRunTwoEncoders)
{
    FakePictureSource small(128, 72);  // quick encoder starts
    ScreenEncodeService service(small, encodeOptions(30));
    std::atomic<bool> done {false};
    std::thread watchdog([&] {
        // 400 encoder starts take seconds under a sanitizer on a busy
        // machine; a hang never ends.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done.load())
            ADD_FAILURE() << "add/remove rounds hang";
        // Asked again, so that rounds finishing just now are let through. Hung threads could not
        // be joined, hence the abort.
        if (!done.load())
            std::abort();
    });
    auto rounds = [&] {
        PacketRecorder recorder;
        for (int i = 0; i < 200; ++i)
            service.removeConsumer(service.addConsumer(&PacketRecorder::callback, &recorder));
    };
    std::thread a(rounds), b(rounds);
    a.join();
    b.join();
    done.store(true);
    watchdog.join();
    EXPECT_EQ(service.mostEncoderThreadsAtOnce(), 1);
    EXPECT_EQ(service.consumerCount(), 0u);
    EXPECT_EQ(small.registered(), 0);
}

// On a clock that stands still unless the test moves it: the encoder has no
// clock of its own. It takes each picture as it lands, waits only to keep the
// stream's rate, looks at an unchanged picture once a second and is woken by
// a key-frame request.
TEST(ScreenEncodePace, PicturesAreTakenAsTheyLandAtTheStreamsRate)
{
    using std::chrono::milliseconds;
    FakePictureSource source {320, 180};
    auto clock = std::make_shared<FakeEncodeClock>();
    ScreenEncodeOptions options = encodeOptions(20);  // 50 ms a picture
    options.clock = clock;
    ScreenEncodeService service(source, options);
    PacketRecorder recorder;
    const int64_t handle = service.addConsumer(&PacketRecorder::callback, &recorder);
    auto encoded = [&](int64_t n) {
        // Tests for exactly n, so a picture too many makes the wait fail as well.
        return waitUntil([&] { return service.picturesEncoded() == n; }, std::chrono::seconds(10));
    };
    // The encoder waits, until `at` after the start on the clock.
    auto waitsUntil = [&](milliseconds at) {
        // Once this holds, the encoder has finished its work and sits in its wait, so the clock
        // can be advanced without racing it. The deadline must match to the tick.
        return waitUntil([&] {
            ScreenEncodeClock::time_point deadline;
            return clock->waitingUntil(&deadline) && deadline == clock->start() + at;
        }, std::chrono::seconds(10));
    };
    ASSERT_TRUE(encoded(1));
    ASSERT_TRUE(waitsUntil(milliseconds(1000))) << "an unchanged picture: the next look is a second on";

    // The clock standing still, each picture that lands is taken at once
    // (there is no tick to wait for), as far as the rate's credit of eight
    // pictures ahead goes.
    for (int64_t n = 2; n <= 9; ++n) {
        source.change();
        ASSERT_TRUE(encoded(n)) << "picture " << n << " is taken as it lands";
    }
    source.change();
    // At 50 ms a picture the tenth is due at 9 x 50 = 450 ms. Eight pictures of credit allow it
    // 400 ms early, so it waits until 50 ms.
    ASSERT_TRUE(waitsUntil(milliseconds(50))) << "past the credit a picture waits for the rate";
    EXPECT_EQ(service.picturesEncoded(), 9);
    clock->advance(milliseconds(50));
    ASSERT_TRUE(encoded(10));

    ASSERT_TRUE(waitsUntil(milliseconds(1050)));
    // The tenth picture was taken at 50 ms, so the next look is at 1050 ms, which this step
    // reaches exactly.
    clock->advance(milliseconds(1000));
    ASSERT_TRUE(encoded(11)) << "a still screen is encoded once a second";

    ASSERT_TRUE(waitsUntil(milliseconds(2050)));
    service.requestKeyFrame();
    ASSERT_TRUE(encoded(12)) << "a key frame asked for needs no new picture";
    // Each picture gives one packet, but the picture may be counted before its packet is
    // delivered, so this waits too.
    ASSERT_TRUE(waitUntil([&] { return recorder.packets() == 12; }, 20s));
    EXPECT_TRUE(recorder.calls().back().keyFrame);
    service.removeConsumer(handle);
}

TEST_F(ScreenEncode, ASourceWithoutSizeGivesReadyNoPacketsAndTheStop)
{
    FakePictureSource sizeless(0, 0);
    ScreenEncodeService service(sizeless, encodeOptions(20));
    PacketRecorder recorder;
    int64_t handle = service.addConsumer(&PacketRecorder::callback, &recorder);
    Json::Value header;
    ASSERT_TRUE(service.getHeader(header));
    EXPECT_EQ(header["width"].asInt(), 0);
    EXPECT_EQ(header["frameRate"].asInt(), 20);
    // Time for about six pictures at 20 a second, so a stream that did run would show packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service.removeConsumer(handle);
    EXPECT_EQ(recorder.packets(), 0u);
    EXPECT_EQ(recorder.stops(), 1u);
}

namespace {

struct SelfRemover {
    ScreenEncodeService* service = nullptr;
    std::atomic<int64_t> handle {0};
    std::atomic<int> calls {0};
    static void callback(int kind, const char*, int, bool, void* user)
    {
        auto* self = static_cast<SelfRemover*>(user);
        ++self->calls;
        // Until the test has stored the handle it reads 0, and packets that come earlier pass by;
        // the moving source brings more. exchange clears it before the removal starts, so neither
        // the stop call nor a later packet removes the consumer twice.
        if (kind == kScreenEncodePacket && self->handle.load())
            self->service->removeConsumer(self->handle.exchange(0));
    }
};

}  // namespace

TEST_F(ScreenEncode, AConsumerMayLeaveFromItsCallback)
{
    ScreenEncodeService service(source_, encodeOptions(20));
    SelfRemover remover;
    remover.service = &service;
    remover.handle = service.addConsumer(&SelfRemover::callback, &remover);
    ASSERT_TRUE(waitUntil([&] { return remover.handle.load() == 0; }, 20s));
    // The callback cannot wait for the thread it runs on to end, so the source is let go some time
    // later and has to be polled.
    EXPECT_TRUE(waitUntil([&] { return source_.registered() == 0; }, 20s)) << "the last one leaving ends the stream";
    EXPECT_EQ(service.consumerCount(), 0u);

    PacketRecorder recorder;
    int64_t handle = service.addConsumer(&PacketRecorder::callback, &recorder);
    EXPECT_TRUE(waitUntil([&] { return recorder.packets() > 0; }, 20s)) << "a new stream after it";
    service.removeConsumer(handle);
    EXPECT_EQ(service.mostEncoderThreadsAtOnce(), 1);
}

// A picture that changes in bands, at the screen's own size (only the
// changed rows are converted again) and scaled (by the scaler's threads):
// each picture of the stream holds every band painted so far.
TEST(ScreenEncodeBands, BandsThatChangeReachTheStream)
{
    struct Size {
        int width, height, quality, outWidth, outHeight;
    };
    for (const Size size : {Size {640, 360, 1, 640, 360}, Size {1920, 1080, 0, 1280, 720}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        FakePictureSource source {size.width, size.height};  // 0x40 grey
        ScreenEncodeOptions options;
        options.settings = [&] { return ScreenEncodeSettings {20, size.quality, ""}; };
        options.screenHeight = [&] { return size.height; };
        ScreenEncodeService encode(source, options);
        PacketRecorder consumer;
        int64_t handle = encode.addConsumer(&PacketRecorder::callback, &consumer);
        // Rows of a 360-row picture, in proportion on a taller one.
        const int k = size.height / 360;
        struct Band { int first, end; uint8_t grey; };
        // With k = 3 the first band is rows 300 to 419 of 1080; the end row is exclusive.
        const Band bands[] = {{100 * k, 140 * k, 0xFF}, {11 * k, 20 * k, 0x80}, {300 * k, 311 * k, 0x00}};
        for (const Band& b : bands) {
            const size_t packets = consumer.packets();
            // A packet must come between two paints, so the bands arrive as separate changes. Five
            // seconds leaves room for the once-a-second look at an unchanged picture.
            ASSERT_TRUE(waitUntil([&] { return consumer.packets() > packets; }, std::chrono::seconds(5)));
            source.paintRows(b.first, b.end, b.grey);
        }
        const size_t packets = consumer.packets();
        ASSERT_TRUE(waitUntil([&] { return consumer.packets() > packets; }, std::chrono::seconds(5)));
        encode.removeConsumer(handle);

        TempFolder folder;
        const std::string stream = folder.file("screen.h264"), raw = folder.file("frames.rgb");
        const std::string bytes = consumer.bytes();
        std::ofstream(stream, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-f", "h264", "-i", stream, "-f", "rawvideo", "-pix_fmt",
                                       "rgb24", raw}));
        const std::vector<uint8_t> rgb = readWholeFile(raw);
        const size_t frameBytes = size_t(size.outWidth) * size.outHeight * 3;
        ASSERT_GE(rgb.size(), frameBytes);
        // Start of the last whole frame: with ten frames decoded it is nine frame sizes in. The
        // size check above keeps the subtraction from going below 0.
        const uint8_t* last = rgb.data() + (rgb.size() / frameBytes - 1) * frameBytes;
        struct Spot { int y, grey; };
        // Rows are on the 360-row scale: one inside each band, then 200 and 5, which no band
        // touched and which must still be the source's 0x40. In the 720-row output, row 120 is
        // read at 120 x 720 / 360 = 240.
        for (const Spot sp : {Spot {120, 0xFF}, Spot {15, 0x80}, Spot {305, 0x00}, Spot {200, 0x40}, Spot {5, 0x40}}) {
            const int y = sp.y * size.outHeight / 360;
            const uint8_t* p = last + (size_t(y) * size.outWidth + size_t(size.outWidth / 2)) * 3;
            // The encoding is lossy, so a grey may be off by up to 8.
            EXPECT_NEAR(p[0], sp.grey, 8) << "row " << sp.y;
            EXPECT_NEAR(p[1], sp.grey, 8) << "row " << sp.y;
        }
    }
}
