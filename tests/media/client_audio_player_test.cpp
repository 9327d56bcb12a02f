// The client audio player at pull level: the caller pulls, so every byte
// that leaves the player is seen. AAC made by ffmpeg at test time.
#include "media/client_audio_player.h"
#include "media_fixtures.h"
#include "platform/logger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

struct Tone {
    double leftHz = 0;
    bool channelsEqual = true;
    bool silent = true;
};

// Frequency by upward zero crossings of the left channel of stereo S16.
Tone analyse(const std::vector<uint8_t>& pcm, size_t firstByte = 0, size_t endByte = SIZE_MAX)
{
    Tone tone;
    endByte = std::min(endByte, pcm.size()) & ~size_t(3);
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t first = firstByte / 4, end = endByte / 4;
    int crossings = 0;
    for (size_t i = first; i < end; ++i) {
        if (s[2 * i] != s[2 * i + 1])
            tone.channelsEqual = false;
        if (std::abs(s[2 * i]) > 1000)
            tone.silent = false;
        if (i > first && s[2 * (i - 1)] < 0 && s[2 * i] >= 0)
            ++crossings;
    }
    if (end > first)
        tone.leftHz = crossings * 44100.0 / double(end - first);
    return tone;
}

class ClientAudioPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string m4a = folder().file("tone.m4a");
        ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=22050:duration=2",
                                       "-ac", "1", "-c:a", "aac", "-b:a", "64k", m4a}));
        packets() = readPackets(m4a, &config());
        ASSERT_GT(packets().size(), 40u);
        ASSERT_GE(config().size(), 2u);
    }
    static TempFolder& folder() { static TempFolder f; return f; }
    static std::vector<PacketBytes>& packets() { static std::vector<PacketBytes> p; return p; }
    static PacketBytes& config() { static PacketBytes c; return c; }

    static bool startMono(ClientAudioPlayer& player, int64_t sender = ClientAudioPlayer::kAnySender)
    {
        return player.start(1, 22050, config().data(), int(config().size()), sender);
    }
    static void queue(ClientAudioPlayer& player, size_t first, size_t count, int64_t sender = ClientAudioPlayer::kAnySender)
    {
        for (size_t i = first; i < first + count && i < packets().size(); ++i)
            player.queuePacket(packets()[i].data(), int(packets()[i].size()), sender);
    }
    // Pulls with the sizes in `pattern`, cycling, until `total` bytes.
    static std::vector<uint8_t> pull(ClientAudioPlayer& player, std::vector<int> pattern, size_t total)
    {
        std::vector<uint8_t> out;
        for (size_t k = 0; out.size() < total; ++k) {
            const int n = int(std::min<size_t>(size_t(pattern[k % pattern.size()]), total - out.size()));
            std::vector<uint8_t> chunk(size_t(n), 0xAA);
            player.pullAudio(chunk.data(), n);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    }
};

} // namespace

TEST_F(ClientAudioPlayerTest, PlaysMono22050AsStereo44100WithoutGaps)
{
    ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
    ASSERT_TRUE(startMono(player));
    EXPECT_TRUE(player.isStarted());
    std::vector<uint8_t> pcm;
    // Packets arrive as the pulls take them: one packet (~46 ms) an 8192-byte pull.
    for (size_t i = 0; i < packets().size(); ++i) {
        queue(player, i, 1);
        auto chunk = pull(player, {8192}, 8192);
        pcm.insert(pcm.end(), chunk.begin(), chunk.end());
    }
    // After the decoder's and resampler's start-up, a steady 1 kHz in both channels.
    const Tone tone = analyse(pcm, 16384, pcm.size() - 16384);
    EXPECT_NEAR(tone.leftHz, 1000, 15);
    EXPECT_TRUE(tone.channelsEqual);
    EXPECT_FALSE(tone.silent);
    // No silent stretch (gap) of 10 ms anywhere in the middle.
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    size_t quiet = 0, longestQuiet = 0;
    for (size_t i = 16384 / 4; i < (pcm.size() - 16384) / 4; ++i) {
        quiet = std::abs(s[2 * i]) < 50 ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, 441u);
    EXPECT_EQ(player.decodedPackets(), packets().size());
}

TEST_F(ClientAudioPlayerTest, PullSizesDoNotChangeTheSound)
{
    auto run = [](std::vector<int> pattern) {
        ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller, ClientAudioPlayer::Delay::untrimmed);
        EXPECT_TRUE(startMono(player));
        queue(player, 0, 20); // decodes to about 160 KB
        return pull(player, pattern, 100000);
    };
    const auto fixed = run({4096});
    const auto mixed = run({8192, 1000, 3, 16384});
    ASSERT_EQ(fixed.size(), mixed.size());
    EXPECT_TRUE(fixed == mixed);
    EXPECT_FALSE(analyse(fixed, 20000).silent);
}

TEST_F(ClientAudioPlayerTest, MoreThan24WaitingPacketsAreDroppedTogether)
{
    struct Case { size_t queued, decoded; };
    for (const Case c : {Case{24, 24}, Case{25, 25}, Case{26, 1}}) {
        ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
        ASSERT_TRUE(startMono(player));
        queue(player, 0, c.queued);
        while (player.waitingPackets() > 0)
            pull(player, {8192}, 8192);
        EXPECT_EQ(player.decodedPackets(), c.decoded) << c.queued << " queued";
    }
}

TEST_F(ClientAudioPlayerTest, AStandingPileIsPlayedAwayAPacketAtATimeAndJitterCostsNothing)
{
    // One packet of this stream is one 8192-byte pull (1024 samples at
    // 22050 Hz). Rounds of `burst` packets every `burst` pulls, after
    // `pile` packets that came before the first pull.
    struct Row { const char* name; size_t pile; int burst; size_t skippedAtLeast, skippedAtMost; };
    const Row rows[] = {
        {"steady", 0, 1, 0, 0},
        {"jitter", 0, 3, 0, 0},
        {"pile at start", 14, 1, 11, 12},
        {"pile and jitter", 14, 3, 9, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
        ASSERT_TRUE(startMono(player));
        size_t next = 0;
        auto send = [&](size_t count) {
            for (size_t i = 0; i < count; ++i, ++next)
                queue(player, next % packets().size(), 1);
        };
        send(r.pile);
        size_t mostWaitingAtTheEnd = 0;
        uint64_t skippedHalfway = 0;
        for (int round = 0; round < 240; ++round) {
            if (round % r.burst == 0)
                send(size_t(r.burst));
            pull(player, {8192}, 8192);
            if (round == 120)
                skippedHalfway = player.skippedPackets();
            if (round >= 200)
                mostWaitingAtTheEnd = std::max(mostWaitingAtTheEnd, player.waitingPackets());
        }
        EXPECT_GE(player.skippedPackets(), r.skippedAtLeast);
        EXPECT_LE(player.skippedPackets(), r.skippedAtMost);
        EXPECT_EQ(player.skippedPackets(), skippedHalfway) << "the delay settled in the first seconds";
        EXPECT_LE(mostWaitingAtTheEnd, ClientAudioPlayer::kTargetPackets + size_t(r.burst));
    }
}

TEST_F(ClientAudioPlayerTest, LifecycleAndConfigurationLimits)
{
    ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
    queue(player, 0, 5); // before any start: ignored
    EXPECT_EQ(player.waitingPackets(), 0u);
    player.stop();
    player.stop(); // harmless twice while stopped

    // A 40-byte configuration is used with its first 32 bytes.
    PacketBytes longConfig = config();
    longConfig.resize(40, 0);
    ASSERT_TRUE(player.start(1, 22050, longConfig.data(), int(longConfig.size())));
    EXPECT_EQ(player.configurationBytes(), 32);
    queue(player, 0, 20);
    EXPECT_NEAR(analyse(pull(player, {8192}, 100000), 20000).leftHz, 1000, 20);

    // A start while started restarts with the new parameters.
    ASSERT_TRUE(startMono(player));
    EXPECT_EQ(player.configurationBytes(), int(config().size()));
    EXPECT_EQ(player.waitingPackets(), 0u);
    player.stop();
    player.stop();
    EXPECT_FALSE(player.isStarted());

    // A configuration that does not open: false, and data is ignored later.
    const uint8_t bad[2] = {0xFF, 0xFF};
    EXPECT_FALSE(player.start(1, 22050, bad, 2));
    EXPECT_FALSE(player.isStarted());
    queue(player, 0, 3);
    EXPECT_EQ(player.waitingPackets(), 0u);
}

TEST_F(ClientAudioPlayerTest, ALargePacketIsDroppedWithALogLine)
{
    const std::string logPath = folder().file("audio.log");
    Logger logger(logPath, true);
    setAppLogger(&logger);
    ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
    ASSERT_TRUE(startMono(player));
    const std::vector<uint8_t> big(70 * 1024, 0x21);
    player.queuePacket(big.data(), int(big.size()));
    EXPECT_EQ(player.waitingPackets(), 0u);
    queue(player, 0, 1);
    EXPECT_EQ(player.waitingPackets(), 1u);
    setAppLogger(nullptr);
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("client audio packet of 71680 bytes dropped"), std::string::npos) << text.str();
}

TEST_F(ClientAudioPlayerTest, OnlyTheStartingConnectionFeedsAndStopsTheStream)
{
    ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
    ASSERT_TRUE(startMono(player, 7));
    queue(player, 0, 3, 8); // another client: ignored
    EXPECT_EQ(player.waitingPackets(), 0u);
    queue(player, 0, 3, 7);
    EXPECT_EQ(player.waitingPackets(), 3u);
    EXPECT_FALSE(player.stopIfSender(8));
    EXPECT_TRUE(player.isStarted());
    // A start from the other client takes the stream over.
    ASSERT_TRUE(startMono(player, 8));
    queue(player, 0, 2, 7);
    EXPECT_EQ(player.waitingPackets(), 0u);
    queue(player, 0, 2, 8);
    EXPECT_EQ(player.waitingPackets(), 2u);
    EXPECT_FALSE(player.stopIfSender(7));
    EXPECT_TRUE(player.stopIfSender(8)); // its connection went away
    EXPECT_FALSE(player.isStarted());
}

TEST_F(ClientAudioPlayerTest, AStreamThatChangesItsRateKeepsItsPitch)
{
    // ADTS without configuration: 22050 Hz, then 44100 Hz, both 1 kHz.
    const std::string slow = folder().file("slow.aac"), fast = folder().file("fast.aac");
    for (auto [path, rate] : {std::pair{slow, "22050"}, std::pair{fast, "44100"}})
        ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                       std::string("sine=frequency=1000:duration=1:sample_rate=") + rate, "-ac", "1",
                                       "-c:a", "aac", "-f", "adts", path}));
    const auto slowPackets = readPackets(slow), fastPackets = readPackets(fast);
    ASSERT_GT(slowPackets.size(), 10u);
    ClientAudioPlayer player(ClientAudioPlayer::Pulls::fromCaller);
    ASSERT_TRUE(player.start(1, 22050, nullptr, 0));
    std::vector<uint8_t> pcm;
    size_t slowEnd = 0;
    for (const auto* stream : {&slowPackets, &fastPackets}) {
        for (const PacketBytes& p : *stream) {
            player.queuePacket(p.data(), int(p.size()));
            while (player.waitingPackets() > 0) {
                std::vector<uint8_t> chunk(1024);
                player.pullAudio(chunk.data(), 1024);
                pcm.insert(pcm.end(), chunk.begin(), chunk.end());
            }
        }
        if (stream == &slowPackets)
            slowEnd = pcm.size();
    }
    EXPECT_NEAR(analyse(pcm, 8192, slowEnd - 8192).leftHz, 1000, 20);
    // Skipping the switch's first 100 ms (the second stream's encoder start-up).
    EXPECT_NEAR(analyse(pcm, slowEnd + 17640, pcm.size() - 8192).leftHz, 1000, 20);
}

TEST_F(ClientAudioPlayerTest, TheOutputThreadPullsTheToneIntoTheDevice)
{
    // SDL's disk driver writes exactly what the output pulled, at playback pace.
    const std::string written = folder().file("device.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", written.c_str(), 1);
    {
        ClientAudioPlayer player;
        ASSERT_TRUE(startMono(player));
        player.waitForOutput(); // opened on the player's own thread
        ASSERT_TRUE(player.output() && player.output()->hasDevice());
        // About 0.93 s of sound waits at once (below the drop bound), so the
        // device never starves, however the machine is loaded.
        queue(player, 0, 20);
        for (int i = 0; i < 500 && player.waitingPackets() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        player.stop();
        EXPECT_FALSE(player.isStarted());
        EXPECT_EQ(player.decodedPackets(), 20u);
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    const auto pcm = readWholeFile(written);
    ASSERT_GT(pcm.size(), 100000u);
    // The stretch that carries the tone plays 1 kHz in both channels.
    size_t first = 0;
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    while (first < pcm.size() / 4 && std::abs(s[2 * first]) < 1000)
        ++first;
    const Tone tone = analyse(pcm, first * 4 + 8192, first * 4 + 8192 + 44100 * 2);
    EXPECT_NEAR(tone.leftHz, 1000, 20);
    EXPECT_TRUE(tone.channelsEqual);
}
