// The AirPlay binding against recording kits: the configuration record it
// passes, its start and stop rules, and the sound FIFO the output pulls.
#include "media/airplay_receiver_glue.h"
#include "fake_airplay_kit.h"
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <numeric>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A program folder holding one variant of the recording kit as the wrapper.
struct KitFolder {
    TempFolder folder;
    explicit KitFolder(const char* variant)
    {
        if (variant)
            fs::copy_file(fs::path(QV_FAKE_KIT_DIR) / (std::string("libfake_airplay_kit_") + variant + ".so"),
                          folder.path() / kTffLibraryName);
    }
    // The kit as the glue loaded it (same path: the same loaded object).
    void* symbol(const char* name) const
    {
        void* module = ::dlopen((folder.path() / kTffLibraryName).c_str(), RTLD_NOW | RTLD_NOLOAD);
        return module ? ::dlsym(module, name) : nullptr;
    }
    FakeKitCalls* calls() const { return reinterpret_cast<FakeKitCalls* (*)()>(symbol("fakeKitCalls"))(); }
    void* connect(const TffSenderRecord& record) const
    {
        return reinterpret_cast<void* (*)(const TffSenderRecord*)>(symbol("fakeKitConnect"))(&record);
    }
};

AirPlayGlueOptions optionsFor(const KitFolder& kit, std::chrono::milliseconds kickoutWait = 50ms)
{
    AirPlayGlueOptions options;
    options.programFolder = kit.folder.path();
    options.serverName = "Room 4";
    options.kickoutWait = kickoutWait;
    return options;
}

TffSenderRecord senderRecord()
{
    TffSenderRecord record;
    for (size_t i = 0; i < sizeof record; ++i)
        reinterpret_cast<uint8_t*>(&record)[i] = static_cast<uint8_t>(i * 7 + 1);  // no NUL anywhere
    return record;
}

}  // namespace

TEST(AirPlayConfig, ServerNameIsCutAtACharacterBoundary)
{
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    const std::string eAcute = "\xC3\xA9";    // 2 bytes
    struct Case { std::string name; std::string advertised; };
    const Case cases[] = {
        {std::string(70, 'a'), std::string(63, 'a')},
        {std::string(62, 'b') + euro, std::string(62, 'b')},
        {std::string(61, 'c') + eAcute, std::string(61, 'c') + eAcute},  // exactly 63 bytes: whole
        {std::string(60, 'd') + euro + "x", std::string(60, 'd') + euro},
        {"", ""},
        {"Raum " + euro, "Raum " + euro},
    };
    for (const Case& c : cases) {
        const TffReceiverConfig config = makeReceiverConfig(c.name);
        EXPECT_EQ(std::string(config.serverName), c.advertised) << c.name;
        // NUL-terminated and NUL-padded to the end of the field.
        for (size_t i = c.advertised.size(); i < sizeof config.serverName; ++i)
            ASSERT_EQ(config.serverName[i], 0) << c.name << " byte " << i;
    }
}

TEST(AirPlayConfig, ConstantsAndEveryCallbackSlot)
{
    const TffReceiverConfig config = makeReceiverConfig("x");
    EXPECT_STREQ(config.interfaceKind, "lan0");
    EXPECT_STREQ(config.sizeCode, "720");
    for (size_t i = 3; i < sizeof config.sizeCode; ++i)
        EXPECT_EQ(config.sizeCode[i], 0);
    EXPECT_EQ(config.playUrlVideos, 1);
    EXPECT_EQ(config.rotationReports, 1);
    EXPECT_EQ(config.replaceSender, 0);
    EXPECT_EQ(config.pin, 0);
    EXPECT_EQ(config.frameRate, 60);
    EXPECT_EQ(config.padding, 0);

    const auto* slots = reinterpret_cast<void* const*>(&config.callbacks);
    for (int i = 0; i < kTffCallbackCount; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;

    // The constant answers (no glue started: nothing else happens).
    const TffReceiverCallbacks& c = config.callbacks;
    for (TffEchoSlot echo : {c.slot8, c.slot18, c.slot19, c.slot20})
        EXPECT_EQ(echo(nullptr, 5, 77), 77);
    for (TffIdleSlot idle : {c.slot4, c.slot9, c.slot10, c.slot11, c.slot12, c.slot13, c.slot14, c.slot15, c.slot17})
        EXPECT_EQ(idle(nullptr), 0);
    int32_t state = 9;
    double position = 9, rate = 9;
    uint64_t stamp = 9;
    EXPECT_EQ(c.playbackQuery(nullptr, &state, &position, &stamp, &rate), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(position, 0.0);
    EXPECT_EQ(stamp, 0u);
    EXPECT_EQ(rate, 0.0);
    EXPECT_EQ(c.playbackQuery(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(AirPlayGlue, InitGetsTheRecordAndStopKicksOutTheSenderCopyThenDestroys)
{
    KitFolder kit("ok");
    {
        AirPlayReceiverGlue glue(optionsFor(kit, 120ms));
        ASSERT_TRUE(glue.start());
        FakeKitCalls* calls = kit.calls();
        EXPECT_EQ(calls->init, 1);
        const TffReceiverConfig expected = makeReceiverConfig("Room 4");
        EXPECT_STREQ(calls->config.serverName, expected.serverName);
        EXPECT_EQ(std::memcmp(&calls->config.callbacks, &expected.callbacks, sizeof expected.callbacks), 0);

        // A second sender record replaces the first copy; a null one is refused.
        TffSenderRecord first = senderRecord();
        first.ip[0] = 'x';
        const TffSenderRecord record = senderRecord();
        auto* firstHandle = static_cast<TffSenderHandle*>(kit.connect(first));
        auto* handle = static_cast<TffSenderHandle*>(kit.connect(record));
        ASSERT_TRUE(firstHandle && handle);
        EXPECT_EQ(handle->mode, 0);
        EXPECT_EQ(kit.calls()->config.callbacks.senderConnected(nullptr), nullptr);
        TffSenderRecord copy;
        ASSERT_TRUE(glue.senderCopy(copy));
        EXPECT_EQ(std::memcmp(&copy, &record, sizeof record), 0);
        delete firstHandle;  // the kit would report both gone; this one by hand
        delete handle;

        glue.stop();
        EXPECT_FALSE(glue.started());
        EXPECT_EQ(calls->kickout, 1);
        EXPECT_EQ(std::memcmp(&calls->kicked, &record, sizeof record), 0);
        EXPECT_EQ(calls->destroy, 1);
        EXPECT_GE(calls->destroyAt - calls->kickoutAt, 120ms);
        glue.stop();  // once only
        EXPECT_EQ(calls->destroy, 1);
    }
}

TEST(AirPlayGlue, ReceiverThatDidNotStartOrCannotStart)
{
    // Init answers 1: not started, and stop calls nothing.
    KitFolder refusing("init1");
    {
        AirPlayReceiverGlue glue(optionsFor(refusing));
        EXPECT_TRUE(glue.hasWrapper());
        EXPECT_FALSE(glue.start());
        EXPECT_FALSE(glue.started());
        EXPECT_EQ(AirPlayReceiverGlue::active(), nullptr);
        glue.stop();
        EXPECT_EQ(refusing.calls()->init, 1);
        EXPECT_EQ(refusing.calls()->kickout, 0);
        EXPECT_EQ(refusing.calls()->destroy, 0);
    }
    // No wrapper at all, or a wrapper without Init.
    KitFolder empty(nullptr);
    KitFolder noInit("noinit");
    for (const KitFolder* kit : {&empty, &noInit}) {
        AirPlayReceiverGlue glue(optionsFor(*kit));
        EXPECT_EQ(glue.hasWrapper(), kit == &noInit);
        EXPECT_FALSE(glue.start());
        glue.stop();
        if (kit == &noInit) {
            EXPECT_EQ(kit->calls()->destroy, 0);
        }
    }
}

TEST(AirPlayGlue, MissingKickoutAndDestroyAreSkipped)
{
    KitFolder kit("bare");
    AirPlayReceiverGlue glue(optionsFor(kit, 10ms));
    ASSERT_TRUE(glue.start());
    auto* handle = static_cast<TffSenderHandle*>(kit.connect(senderRecord()));
    glue.stop();
    EXPECT_FALSE(glue.started());
    delete handle;
}

TEST(AirPlayGlue, OneStartedGluePerProcess)
{
    KitFolder a("ok"), b("bare");
    AirPlayReceiverGlue first(optionsFor(a, 0ms));
    AirPlayReceiverGlue second(optionsFor(b, 0ms));
    ASSERT_TRUE(first.start());
    EXPECT_FALSE(second.start());  // the slots could not tell the two apart
    first.stop();
    EXPECT_TRUE(second.start());
    second.stop();
}

TEST(AirPlayPcm, PullTakesFromTheFrontAndLeavesSilenceAtTheEnd)
{
    KitFolder none(nullptr);
    struct Case { int fifoBytes; int request; int data; int remainder; };
    const Case cases[] = {
        {0, 16, 0, 0},   // nothing queued: silence
        {6, 16, 6, 0},   // short FIFO: data, then a zero tail
        {16, 16, 16, 0},
        {40, 16, 16, 24},
        {8, 0, 0, 8},    // an empty request takes nothing
    };
    for (const Case& c : cases) {
        AirPlayReceiverGlue glue(optionsFor(none));
        std::vector<uint8_t> pcm(static_cast<size_t>(c.fifoBytes));
        std::iota(pcm.begin(), pcm.end(), uint8_t{1});
        glue.appendPcm(pcm.data(), c.fifoBytes);
        std::vector<uint8_t> out(static_cast<size_t>(c.request) + 1, 0xEE);  // one guard byte
        glue.pullAudio(out.data(), c.request);
        for (int i = 0; i < c.request; ++i)
            ASSERT_EQ(out[i], i < c.data ? pcm[i] : 0) << c.fifoBytes << "/" << c.request << " byte " << i;
        EXPECT_EQ(out[c.request], 0xEE);
        EXPECT_EQ(glue.pcmBytes(), c.remainder) << c.fifoBytes << "/" << c.request;
    }
}

TEST(AirPlayPcm, OverflowDropsTheOldestBytes)
{
    KitFolder none(nullptr);
    AirPlayReceiverGlue glue(optionsFor(none));
    const int max = AirPlayReceiverGlue::kMaxPcmBytes;
    ASSERT_EQ(max, 176400);
    // 4096-byte deliveries numbered by their first byte, 1.5 s in all.
    std::vector<uint8_t> block(4096);
    const int blocks = (max + max / 2) / 4096 + 1;
    for (int b = 0; b < blocks; ++b) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(b));
        glue.appendPcm(block.data(), static_cast<int>(block.size()));
    }
    ASSERT_EQ(glue.pcmBytes(), max);
    const int dropped = blocks * 4096 - max;
    std::vector<uint8_t> out(static_cast<size_t>(max));
    glue.pullAudio(out.data(), max);
    EXPECT_EQ(out.front(), static_cast<uint8_t>(dropped / 4096));
    EXPECT_EQ(out.back(), static_cast<uint8_t>(blocks - 1));

    // One delivery longer than the bound keeps its newest second.
    std::vector<uint8_t> big(static_cast<size_t>(max) + 100);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i / 100);
    glue.appendPcm(big.data(), static_cast<int>(big.size()));
    ASSERT_EQ(glue.pcmBytes(), max);
    glue.pullAudio(out.data(), 1);
    EXPECT_EQ(out[0], 1);
}

namespace {

// Mirrored sound through the glue's FIFO on a simulated clock counted in
// frames: the kit delivers 441-frame packets (10 ms) at the sender's pace,
// the output pulls 2048-frame halves at its own pace with a few ms of
// scheduling jitter. Every frame carries its number, so each pull tells how
// old the sound it plays is.
struct MirrorRun {
    int backlogFrames = 0;     // delivered at once before the output pulls
    int stallAtFrames = -1;    // the kit delivers nothing for stallFrames from here...
    int stallFrames = 0;       // ...then all of it at once
    int seconds = 60;
};

struct MirrorStats {
    std::vector<double> ageMs;    // per pull: sender clock minus the first frame played
    std::vector<int> depthBytes;  // per pull: queued bytes left behind it
    std::vector<int64_t> trimmed; // per pull: bytes dropped so far
    int silentPulls = 0;          // pulls after the first sound with a zero tail
};

constexpr int kPacketFrames = 441;
constexpr int kPullFrames = AirPlayReceiverGlue::kFramesPerHalf;
constexpr double kMsPerFrame = 1000.0 / 44100;

MirrorStats mirror(const MirrorRun& run)
{
    KitFolder none(nullptr);
    AirPlayReceiverGlue glue(optionsFor(none));
    uint32_t sent = 1;  // next frame number; 0 stands for silence
    auto deliver = [&](int frames) {
        std::vector<uint32_t> pcm(static_cast<size_t>(frames));
        std::iota(pcm.begin(), pcm.end(), sent);
        sent += static_cast<uint32_t>(frames);
        glue.appendPcm(reinterpret_cast<const uint8_t*>(pcm.data()), frames * 4);
    };
    for (int f = 0; f < run.backlogFrames; f += kPacketFrames)
        deliver(std::min(kPacketFrames, run.backlogFrames - f));

    MirrorStats stats;
    std::vector<uint32_t> half(kPullFrames);
    uint32_t seed = 12345;
    const int64_t end = int64_t(run.seconds) * 44100;
    int64_t nextPacket = 0, nextPull = 0, pulls = 0;
    bool flowing = false;
    for (int64_t now = 0; now < end; ++now) {  // one step a frame
        // Frames the sender has made by now, numbered from 1; the backlog
        // was made before the clock started.
        const int64_t made = run.backlogFrames + now;
        const bool stalled = run.stallAtFrames >= 0 && now >= run.stallAtFrames &&
                             now < run.stallAtFrames + run.stallFrames;
        if (now == nextPacket) {
            if (!stalled)  // everything made up to the end of this packet, held-back frames too
                deliver(static_cast<int>(made + kPacketFrames - (sent - 1)));
            nextPacket += kPacketFrames;
        }
        if (now == nextPull) {
            glue.pullAudio(reinterpret_cast<uint8_t*>(half.data()), kPullFrames * 4);
            flowing = flowing || half[0] != 0;
            if (flowing) {
                stats.ageMs.push_back(half[0] ? double(made + 1 - half[0]) * kMsPerFrame : 0);
                stats.depthBytes.push_back(glue.pcmBytes());
                stats.trimmed.push_back(glue.pcmTrimmedBytes());
                if (half.back() == 0)
                    ++stats.silentPulls;
            }
            seed = seed * 1103515245 + 12345;
            const int jitter = static_cast<int>((seed >> 16) % 441) - 220;  // +-5 ms
            ++pulls;
            nextPull = pulls * kPullFrames + jitter;
        }
    }
    return stats;
}

double maxOf(const std::vector<double>& v, size_t from, size_t to)
{
    return *std::max_element(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

}  // namespace

TEST(AirPlayPcm, StartUpFillIsDroppedOnceAndTheDelayStaysShort)
{
    struct Case { const char* name; int backlogFrames; };
    const Case cases[] = {
        {"no backlog", 0},
        {"800 ms while the output was not pulling", 35280},
        {"1.5 s, beyond the one-second cap", 66150},
    };
    const size_t perSecond = 44100 / kPullFrames;  // about 21 pulls
    for (const Case& c : cases) {
        const MirrorStats s = mirror({c.backlogFrames, -1, 0, 60});
        ASSERT_GT(s.ageMs.size(), 59 * perSecond) << c.name;
        // After the first second the sound is at most the target, one pull
        // and a packet old, and it stays there for the rest of the minute.
        const double settled = maxOf(s.ageMs, perSecond, s.ageMs.size());
        EXPECT_LT(settled, 100.0) << c.name;
        const double firstMinute = maxOf(s.ageMs, perSecond, 10 * perSecond);
        const double lastMinute = maxOf(s.ageMs, s.ageMs.size() - 10 * perSecond, s.ageMs.size());
        EXPECT_LE(lastMinute, firstMinute + 5.0) << c.name;
        for (size_t i = perSecond; i < s.depthBytes.size(); ++i)
            ASSERT_LE(s.depthBytes[i], AirPlayReceiverGlue::kMaxPcmBytes / 10) << c.name << " pull " << i;
        // The start-up fill goes in one drop of whole frames; nothing after.
        EXPECT_EQ(s.trimmed.back() % 4, 0) << c.name;
        EXPECT_EQ(s.trimmed.back(), s.trimmed[perSecond]) << c.name;
        // What is left after the drop covers the pulls' jitter: no gaps.
        // (Without a backlog the queue runs as near empty as the kit's pace
        // allows, and a late pull may find it short.)
        if (c.backlogFrames > 0) {
            EXPECT_GT(s.trimmed.back(), 0) << c.name;
            EXPECT_EQ(s.silentPulls, 0) << c.name;
        }
    }
}

TEST(AirPlayPcm, ALateBurstIsWorkedOffInSmallSteps)
{
    // The kit goes quiet for 400 ms mid-stream, then hands over all it held:
    // the pulls meanwhile play silence, and the burst must not stay as delay.
    const MirrorStats s = mirror({0, 20 * 44100, 17640, 40});
    const size_t perSecond = 44100 / kPullFrames;
    const size_t burst = 21 * perSecond;
    EXPECT_GT(maxOf(s.ageMs, burst, burst + perSecond), 300.0);  // the burst arrived as delay
    EXPECT_LT(maxOf(s.ageMs, burst + 10 * perSecond, s.ageMs.size()), 100.0);
    int64_t largest = 0;
    for (size_t i = 1; i < s.trimmed.size(); ++i)
        largest = std::max(largest, s.trimmed[i] - s.trimmed[i - 1]);
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, 2048 * 4);  // never more than one half at once
}
