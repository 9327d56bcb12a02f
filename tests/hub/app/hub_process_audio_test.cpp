// A client's AAC sound through the running program to the test sound
// server's default sink (a null sink), read back from its monitor; only the
// starting client feeds it, and its leaving ends it.
#include "hub_process_fixture.h"
#include "media_fixtures.h"
#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

bool sinkInputsEmpty() { return run("pactl list sink-inputs short").find_first_not_of(" \n") == std::string::npos; }

// The waits' pace: each look runs pactl.
constexpr auto kLook = 50ms;

// Upward zero crossings of the left channel a second, counted only in the
// 2 ms blocks (two periods of the tone) that carry sound all through (each
// quarter, half a period, reaches the tone's level): a loaded machine may
// let the sink run dry for a moment, and silence has no crossings, so a
// block that is partly silent would count too few. And whether both
// channels carry the same samples.
std::pair<double, bool> measure(const std::vector<uint8_t>& pcm)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t frames = pcm.size() / 4;
    constexpr size_t kBlock = 88;
    int crossings = 0;
    size_t loudFrames = 0;
    bool equal = true;
    for (size_t from = 1; from + kBlock <= frames; from += kBlock) {
        bool loud = true;
        for (size_t quarter = from; quarter < from + kBlock && loud; quarter += kBlock / 4) {
            int peak = 0;
            for (size_t i = quarter; i < quarter + kBlock / 4; ++i)
                peak = std::max(peak, std::abs(int(s[2 * i])));
            loud = peak >= 1000;
        }
        if (!loud)
            continue;
        loudFrames += kBlock;
        for (size_t i = from; i < from + kBlock; ++i) {
            if (s[2 * (i - 1)] < 0 && s[2 * i] >= 0)
                ++crossings;
            equal = equal && std::abs(s[2 * i] - s[2 * i + 1]) <= 1;
        }
    }
    return {loudFrames > 0 ? crossings * 44100.0 / double(loudFrames) : 0.0, equal};
}

} // namespace

TEST_F(HubProcessTest, AClientsSoundPlaysAtTheSinkUntilItLeaves)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no test sound server (PULSE_SERVER)";
    TempFolder folder;
    const std::string m4a = folder.file("tone.m4a"), recorded = folder.file("monitor.raw");
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=22050:duration=2", "-ac", "1", "-c:a", "aac", m4a}));
    const std::string otherM4a = folder.file("other.m4a");
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=3000:sample_rate=22050:duration=2", "-ac", "1", "-c:a", "aac", otherM4a}));
    PacketBytes config;
    const auto packets = readPackets(m4a, &config);
    const auto otherPackets = readPackets(otherM4a);
    ASSERT_GE(otherPackets.size(), packets.size());
    ASSERT_GT(packets.size(), 40u);
    ASSERT_EQ(std::system("pactl set-sink-mute @DEFAULT_SINK@ 0 && pactl set-sink-volume @DEFAULT_SINK@ 100%"), 0);

    startHub();
    auto first = registered(true, "FIRST");
    auto second = registered(false, "SECOND");
    Json::Value start(Json::objectValue);
    start["channels"] = 1;
    start["sampleRate"] = 22050;
    ASSERT_TRUE(first->send(fullName("MsgAudioPlayStart"), start, config.data(), int(config.size())));
    ASSERT_TRUE(waitUntil([] { return !sinkInputsEmpty(); }, 30s, kLook)) << hub_.log();

    // The monitor of the default sink, recorded while the client sends at its pace.
    const int out = ::open(recorded.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    SpawnRequest parec;
    parec.program = "timeout";
    parec.searchPath = true;
    parec.arguments = {"3", "parec", "-d", "@DEFAULT_MONITOR@", "--format=s16le", "--rate=44100", "--channels=2"};
    parec.stdoutFd = out;
    auto recorder = spawnProcess(parec);
    ::close(out);
    ASSERT_TRUE(recorder);
    // The recording has begun once its stream is on the sound server.
    EXPECT_TRUE(waitUntil([] { return run("pactl list source-outputs short").find_first_not_of(" \n") != std::string::npos; },
                          30s, kLook));
    // At the sound's own pace, as a phone's encoder sends: each packet at its
    // time from the first (sleeping a packet's length after each send would
    // fall behind by the sending time, and the sink would run dry).
    const auto sendingFrom = std::chrono::steady_clock::now();
    for (size_t i = 0; i < packets.size(); ++i) {
        std::this_thread::sleep_until(sendingFrom + std::chrono::microseconds(int64_t(i) * 1024 * 1000000 / 22050));
        const PacketBytes& p = packets[i];
        const PacketBytes& q = otherPackets[i];
        ASSERT_TRUE(first->send(fullName("MsgAudioPlayData"), Json::Value(Json::objectValue), p.data(), int(p.size())));
        // The second client's 3 kHz goes nowhere.
        ASSERT_TRUE(second->send(fullName("MsgAudioPlayData"), Json::Value(Json::objectValue), q.data(), int(q.size())));
    }
    recorder->waitFor(kInfiniteWait);
    const auto [hz, equal] = measure(readWholeFile(recorded));
    // Two streams mixed into one decoder would garble the tone.
    EXPECT_NEAR(hz, 1000, 25);
    EXPECT_TRUE(equal);

    // A stop from the other client does nothing; the first one leaving ends it.
    ASSERT_TRUE(second->send(fullName("MsgAudioPlayStop"), Json::Value(Json::objectValue)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(sinkInputsEmpty());
    first.reset();
    EXPECT_TRUE(waitUntil(sinkInputsEmpty, 30s, kLook));

    // A start from the other client plays with its parameters.
    start["sampleRate"] = 44100;
    ASSERT_TRUE(second->send(fullName("MsgAudioPlayStart"), start));
    EXPECT_TRUE(waitUntil([] { return !sinkInputsEmpty(); }, 30s, kLook));
    second.reset();
    EXPECT_TRUE(waitUntil(sinkInputsEmpty, 30s, kLook));
}
