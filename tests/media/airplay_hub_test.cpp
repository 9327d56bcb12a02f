// Mirroring through the running program: airplay-sim drives the stand-in
// kit in the program folder; the picture reaches the test X server, the
// sound the test sound server's sink, the sender leaving hides the player,
// and quitting with a sender connected kicks it out before the receiver is
// destroyed.
#include "hub_process_fixture.h"
#include "media/airplay_standin/standin_sender.h"
#include "media_test_support.h"
#include "platform/airplay_kit_abi.h"
#include "platform/screen_grab.h"
#include "../wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string runOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out.find_first_not_of(" \n") == std::string::npos ? std::string() : out;
}

int post(const std::vector<std::string>& args) { return HubProcess::post(QV_POST_TOOL, args); }

// Each look of the waits below runs pactl or reads a file: every 50 ms.
constexpr std::chrono::milliseconds kLook(50);

std::string fileText(const std::string& path)
{
    const std::vector<uint8_t> bytes = readWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A tone in the left channel: its frequency from the periods between upward
// zero crossings where the signal is loud, and how many seconds of it there
// are. Silence before, after and between stretches of sound is left out.
struct Tone {
    double hz = 0;
    double seconds = 0;
};

Tone measureTone(const std::vector<uint8_t>& pcm)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t frames = pcm.size() / 4;
    std::vector<size_t> periods;
    size_t last = 0;
    int peak = 0;
    for (size_t i = 1; i < frames; ++i) {
        peak = std::max(peak, std::abs(int(s[2 * i])));
        if (!(s[2 * (i - 1)] < 0 && s[2 * i] >= 0))
            continue;
        if (last != 0 && peak >= 1000)
            periods.push_back(i - last);
        last = i;
        peak = 0;
    }
    if (periods.empty())
        return {};
    std::vector<size_t> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = double(sorted[sorted.size() / 2]);
    double sum = 0;
    size_t kept = 0;
    for (size_t period : periods)
        if (period > 0.8 * median && period < 1.25 * median) {
            sum += double(period);
            ++kept;
        }
    return {kept * 44100.0 / sum, sum / 44100.0};
}

std::string hex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

class AirPlayHubTest : public HubProcessTest {
protected:
    void SetUp() override
    {
        display_ = std::getenv("QV_TEST_DISPLAY");
        if (!display_ || !*display_ || !std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test X server (QV_TEST_DISPLAY) and sound server (PULSE_SERVER)";
        HubProcessTest::SetUp();
    }

    // testsrc2's colour bars: at least five of its six saturated colours
    // (red, green, yellow, blue, magenta, cyan) along one row of the primary
    // monitor. The player fits the picture to the screen, so the bars run
    // from top to bottom wherever the animated parts are; nothing else the
    // program shows has them.
    bool pictureShown()
    {
        setenv("DISPLAY", display_, 1);
        const QImage screen = grabPrimaryMonitor();
        if (screen.isNull())
            return false;
        for (int y = screen.height() / 8; y < screen.height(); y += screen.height() / 8) {
            std::set<int> bars;
            for (int x = 0; x < screen.width(); x += 8) {
                const QRgb p = screen.pixel(x, y);
                const int r = qRed(p), g = qGreen(p), b = qBlue(p);
                const auto level = [](int c) { return c > 0xC0 ? 1 : c < 0x40 ? 0 : -1; };
                const int lr = level(r), lg = level(g), lb = level(b);
                const int bar = lr * 4 + lg * 2 + lb;
                if (lr >= 0 && lg >= 0 && lb >= 0 && bar != 0 && bar != 7)
                    bars.insert(bar);
            }
            if (bars.size() >= 5)
                return true;
        }
        return false;
    }
    bool waitForPicture(bool shown, int timeoutMs = 30000)
    {
        // Each look grabs the screen.
        return waitUntil([&] { return pictureShown() == shown; }, std::chrono::milliseconds(timeoutMs),
                         std::chrono::milliseconds(100));
    }

    std::unique_ptr<ProcessHandle> startSim(const std::vector<std::string>& extra, const std::string& output)
    {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnRequest sim;
        sim.program = std::string(QV_PROGRAM_DIR) + "/airplay-sim";
        sim.arguments = {"--video", video_, "--pcm", pcm_, "--width", "640", "--height", "360", "--fps", "30",
                         "--name", "Ada's pad", "--ip", "198.18.0.9", "--mac", "02:00:00:00:00:09"};
        sim.arguments.insert(sim.arguments.end(), extra.begin(), extra.end());
        sim.stdoutFd = out;
        auto child = spawnProcess(sim);
        ::close(out);
        return child;
    }

    const char* display_ = nullptr;
    TempFolder folder_;
    std::string video_, pcm_;
};

}  // namespace

TEST_F(AirPlayHubTest, AMirroredSenderIsSeenAndHeardAndKickedOutAtExit)
{
    video_ = folder_.file("mirror.h264");
    pcm_ = folder_.file("tone.pcm");
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=8", "-pix_fmt",
                                   "yuv420p", "-c:v", "libx264", "-bf", "0", "-g", "60", "-f", "h264", video_}));
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:d=8",
                                   "-ac", "2", "-f", "s16le", "-acodec", "pcm_s16le", pcm_}));

    HubOptions options;
    options.display = display_;
    std::string why;
    ASSERT_TRUE(hub_.prepare(QV_PROGRAM_DIR, options, why)) << why;
    fs::copy_file(fs::path(QV_PROGRAM_DIR) / kTffLibraryName, hub_.programDir() / kTffLibraryName);
    ASSERT_TRUE(hub_.start(ns_.serverNs(), why)) << why;
    ASSERT_FALSE(pictureShown());
    ASSERT_EQ(std::system("pactl set-sink-mute @DEFAULT_SINK@ 0 && pactl set-sink-volume @DEFAULT_SINK@ 100%"), 0);

    // One sender plays 8 s and leaves, the monitor recorded throughout: a
    // slow start of the picture or the sound cuts no part of the tone out.
    // The recording runs until the test ends it, in short fragments, so that
    // no sound is still held by the server when it ends.
    const std::string recorded = folder_.file("monitor.raw");
    const int out = ::open(recorded.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    SpawnRequest parec;
    parec.program = "parec";
    parec.searchPath = true;
    parec.arguments = {"-d", "@DEFAULT_MONITOR@", "--format=s16le", "--rate=44100", "--channels=2",
                       "--latency-msec=100"};
    parec.stdoutFd = out;
    auto recorder = spawnProcess(parec);
    ::close(out);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(waitUntil([] { return !runOutput("pactl list source-outputs short").empty(); },
                          std::chrono::seconds(30), kLook))
        << "the monitor's recording did not start";

    // The sender stays after its stream until it is told to leave, so that
    // its picture and its sound can each be seen while it is connected,
    // however long the first picture takes: the sound opens with the first
    // frame, the picture after the player's first decode.
    auto sim = startSim({"--leave-on-usr1"}, folder_.file("first.out"));
    ASSERT_TRUE(sim);
    bool picture = false, sound = false;
    EXPECT_TRUE(waitUntil([&] {
        sound = sound || !runOutput("pactl list sink-inputs short").empty();
        picture = picture || pictureShown();
        return (sound && picture) || sim->waitFor(0);
    }, std::chrono::seconds(60), kLook));
    EXPECT_TRUE(picture) << hub_.log();
    ASSERT_TRUE(sound) << "no sound stream on the sink; log:\n" << hub_.log();
    ASSERT_TRUE(waitUntil([&] { return fileText(folder_.file("first.out")).find("streamed") != std::string::npos; },
                          std::chrono::seconds(60), kLook));
    ASSERT_TRUE(sim->signal(SIGUSR1));
    ASSERT_TRUE(sim->waitFor(30000));
    EXPECT_EQ(sim->exitCode(), 0);
    EXPECT_TRUE(waitForPicture(false));
    // Its output closed with it.
    EXPECT_TRUE(waitUntil([] { return runOutput("pactl list sink-inputs short").empty(); }, std::chrono::seconds(30),
                          kLook)) << hub_.log();
    recorder->signal(SIGTERM);
    recorder->waitFor(kInfiniteWait);
    const Tone tone = measureTone(readWholeFile(recorded));
    EXPECT_NEAR(tone.hz, 1000, 25) << hub_.log();
    EXPECT_GT(tone.seconds, 1.0) << "of the sender's 8 s tone";

    // A second one stays connected while the program quits.
    auto staying = startSim({"--stay"}, folder_.file("second.out"));
    ASSERT_TRUE(staying);
    EXPECT_TRUE(waitForPicture(true));
    ASSERT_EQ(post({"quit"}), 0);
    ASSERT_TRUE(hub_.process()->waitFor(30000)) << hub_.log();
    ASSERT_TRUE(staying->waitFor(30000));
    const std::vector<uint8_t> output = readWholeFile(folder_.file("second.out"));
    std::istringstream lines(std::string(output.begin(), output.end()));
    std::string word, kickedHex;
    long long kickedNs = 0, destroyedNs = 0;
    while (lines >> word) {
        if (word == "kickout")
            lines >> kickedNs >> kickedHex;
        else if (word == "destroyed")
            lines >> destroyedNs;
    }
    const TffSenderRecord expected =
        airplay_standin::makeSenderRecord("198.18.0.9", "02:00:00:00:00:09", "Ada's pad");
    EXPECT_EQ(kickedHex, hex(&expected, sizeof expected));
    ASSERT_GT(kickedNs, 0);
    EXPECT_GE(destroyedNs - kickedNs, 2'000'000'000LL);
}
