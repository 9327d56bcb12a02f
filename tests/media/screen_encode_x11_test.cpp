// The screen encode service over the real capture service on the test X
// server, with a test client moving a window: what ffprobe reads in the
// packets written to a file.
#include "screen_capture_test_support.h"
#include "../wait_until.h"
#include "screen_encode_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>
// Xlib last: its macros clash with the headers above.
#include "x_paint_window.h"

namespace {

// ffprobe's answer (standard output) for `arguments`.
std::string probe(const std::vector<std::string>& arguments, const TempFolder& folder)
{
    std::string out = folder.file("probe.txt");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnRequest request;
    request.program = "ffprobe";
    request.arguments = arguments;
    request.searchPath = true;
    request.stdoutFd = fd;
    auto child = spawnProcess(request);
    close(fd);
    if (!child)
        return {};
    child->waitFor(kInfiniteWait);
    auto bytes = readWholeFile(out);
    return std::string(bytes.begin(), bytes.end());
}

struct Stream {
    std::string codec;
    int width = 0, height = 0;
    std::string pictureTypes;  // one letter a frame
    std::vector<int> keyFrames;  // frame indexes
};

Stream probeStream(const std::string& file, const TempFolder& folder)
{
    Stream s;
    std::istringstream info(probe({"-v", "error", "-select_streams", "v", "-show_entries",
                                   "stream=codec_name,width,height", "-of", "csv=p=0", file},
                                  folder));
    std::string codec;
    std::getline(info, codec, ',');
    s.codec = codec;
    char comma;
    info >> s.width >> comma >> s.height;
    std::istringstream frames(probe({"-v", "error", "-select_streams", "v", "-show_entries",
                                     "frame=key_frame,pict_type", "-of", "csv=p=0", file},
                                    folder));
    std::string line;
    for (int i = 0; std::getline(frames, line); ++i) {
        if (line.size() < 3)
            continue;
        if (line[0] == '1')
            s.keyFrames.push_back(i);
        s.pictureTypes += line[2];
    }
    return s;
}

class ScreenEncodeX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!useTestDisplay())
            GTEST_SKIP() << "no test X server (QV_TEST_DISPLAY)";
    }

    // Streams `seconds` of the screen, a window moving over it, into a file,
    // and on until at least `minPackets` packets came (a loaded machine
    // encodes fewer pictures than the ticks of that time).
    Stream stream(int frameRate, int quality, double seconds, ScreenStreamDescription* description,
                  size_t minPackets = 0)
    {
        XPaintWindow window(0, 200, 200, 200, 0xC03020);
        EXPECT_TRUE(window.ok());
        if (!window.ok())
            return {};
        std::atomic<bool> moving {true};
        std::thread mover([&] {
            for (int x = 0; moving.load(); x = (x + 13) % 1700) {
                window.move(x, 200 + x / 10);
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        });
        ScreenCaptureService capture({});
        ScreenEncodeService service(capture, encodeOptions(frameRate, quality));
        PacketRecorder recorder;
        int64_t handle = service.addConsumer(&PacketRecorder::callback, &recorder);
        Json::Value header;
        EXPECT_TRUE(service.getHeader(header));
        *description = {header["width"].asInt(), header["height"].asInt(), header["frameRate"].asInt(),
                        header["bitrate"].asInt()};
        std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
        EXPECT_TRUE(waitUntil([&] { return recorder.packets() >= minPackets; }, std::chrono::seconds(60)))
            << recorder.packets() << " packets";
        service.removeConsumer(handle);
        moving.store(false);
        mover.join();
        std::string file = folder_.file("screen.h264");
        std::string bytes = recorder.bytes();
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        EXPECT_EQ(recorder.stops(), 1u);
        return probeStream(file, folder_);
    }

    TempFolder folder_;
};

}  // namespace

TEST_F(ScreenEncodeX11, TwoSecondsOfTheScreen)
{
    ScreenStreamDescription d;
    Stream s = stream(20, 0, 2.0, &d);
    EXPECT_EQ(d, (ScreenStreamDescription {1280, 720, 20, 512000}));
    EXPECT_EQ(s.codec, "h264");
    EXPECT_EQ(s.width, d.width);
    EXPECT_EQ(s.height, d.height);
    EXPECT_EQ(s.pictureTypes.find('B'), std::string::npos) << s.pictureTypes;
    // 20 a second at most; a sanitizer build on a busy machine encodes
    // fewer (a tick it is late for is skipped, not made up).
    EXPECT_LE(s.pictureTypes.size(), 48u) << s.pictureTypes;
    EXPECT_GE(s.pictureTypes.size(), 10u) << s.pictureTypes;
    ASSERT_FALSE(s.keyFrames.empty());
    EXPECT_EQ(s.keyFrames, std::vector<int> {0}) << "a key frame first, the next after 10 x fps";
}

TEST_F(ScreenEncodeX11, KeyFramesEveryTenTimesTheFrameRate)
{
    ScreenStreamDescription d;
    // A little over the 50 pictures the second key frame needs, however
    // many ticks a loaded machine misses.
    Stream s = stream(5, 1, 0, &d, 57);
    EXPECT_EQ(d.width, 1366);
    EXPECT_EQ(d.height, 768);
    EXPECT_EQ(s.width, 1366);
    EXPECT_GE(s.pictureTypes.size(), 51u) << s.pictureTypes;
    ASSERT_GE(s.keyFrames.size(), 2u) << s.pictureTypes;
    EXPECT_EQ(s.keyFrames[0], 0);
    // No run of pictures without a key frame longer than the GOP of 50
    // (x264 counts it from 0 or 1, and a tick missed under load shifts it).
    // The encoder may add a key frame at a scene change, which starts the
    // count again: a loaded machine that stalls the moving window makes one.
    std::vector<int> starts = s.keyFrames;
    starts.push_back(int(s.pictureTypes.size()));
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_LE(starts[i] - starts[i - 1], 53) << s.pictureTypes;
}
