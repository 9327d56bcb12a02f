// Listing and capture on the test sound server (qv_null the default sink).
// A fake microphone is a second null sink whose monitor is made the default
// source. These tests hold the default sink's lock.
#include "audio_capture_test_support.h"
#include "../wait_until.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// 4096 stereo 16-bit frames of 4 bytes each, about 93 ms at 44100 Hz.
constexpr size_t kBlockBytes = 16384;

class AudioCaptureTest : public ::testing::Test {
protected:
    // Both a skip and a failed assertion in SetUp keep the test body from running, so the tests
    // can count on a server with qv_null at full volume.
    void SetUp() override
    {
        if (!std::getenv("PULSE_SERVER"))
            GTEST_SKIP() << "no test sound server (PULSE_SERVER)";
        // The volume tests leave the sink as they set it; its monitor carries
        // what plays after the sink's volume.
        ASSERT_TRUE(runTool("pactl", {"set-sink-mute", "qv_null", "0"}));
        ASSERT_TRUE(runTool("pactl", {"set-sink-volume", "qv_null", "100%"}));
    }
};

// Also true for no samples at all, so the caller has to check separately that something was
// recorded.
bool allSilent(const std::vector<int16_t>& samples)
{
    for (int16_t s : samples) {
        if (s != 0)
            return false;
    }
    return true;
}

TEST_F(AudioCaptureTest, ListingAndFormFactors)
{
    // Destroyed at the end of the test, even after a failed assertion, which unloads the fake
    // devices and puts the default source back.
    PulseModules modules;
    std::vector<AudioDeviceInfo> devices;
    AudioInputInterface::listDevices(devices);
    int loopbacks = 0;
    for (const AudioDeviceInfo& device : devices) {
        if (device.kind == AudioSourceKind::loopback) {
            ++loopbacks;
            EXPECT_EQ(device.name, L"Loopback");
            EXPECT_EQ(device.sourceName, "qv_null.monitor");
        } else {
            EXPECT_EQ(device.kind, AudioSourceKind::captureDevice);
            EXPECT_NE(device.sourceName, "qv_null.monitor");
            // No microphone has been loaded yet, so none of the capture devices listed may count
            // as one.
            EXPECT_NE(getCaptureFormFactor(device.sourceName), 4) << device.sourceName;
        }
    }
    EXPECT_EQ(loopbacks, 1);

    ASSERT_TRUE(modules.loadMicrophone());
    ASSERT_TRUE(modules.load({"module-remap-source", "master=qv_mic.monitor", "source_name=qv_headset",
                              "source_properties=device.form_factor=headset"}));
    AudioInputInterface::listDevices(devices);
    // At least the fake microphone, the headset and the loopback.
    ASSERT_GE(devices.size(), 3u);
    // The default source comes first, and the loopback entry last.
    EXPECT_EQ(devices[0].sourceName, "qv_mic.monitor");
    EXPECT_EQ(devices[0].kind, AudioSourceKind::captureDevice);
    // qv_mic.monitor is 4 for being the default source, although it is a monitor. The headset gets
    // its 0 from its property, and an unknown name gives 0 as well.
    EXPECT_EQ(getCaptureFormFactor("qv_mic.monitor"), 4);
    EXPECT_EQ(getCaptureFormFactor("qv_headset"), 0);
    EXPECT_EQ(getCaptureFormFactor("no_such_source"), 0);
    EXPECT_TRUE(listedSource(AudioSourceKind::captureDevice, "qv_headset"));
    EXPECT_EQ(devices.back().kind, AudioSourceKind::loopback);
}

TEST_F(AudioCaptureTest, LoopbackCarriesWhatThePcPlaysInBothChannels)
{
    TempFolder folder;
    ASSERT_TRUE(makeToneWav(folder.file("a440.wav"), 440, 1.0));
    auto loopback = listedSource(AudioSourceKind::loopback);
    ASSERT_TRUE(loopback);

    RecordedPcm pcm;
    AudioInputInterface input;
    input.setCallback(RecordedPcm::collect, &pcm);
    // open() takes these by reference and writes the delivered format back into them.
    int rate = 48000, channels = 1, bits = 8; // whatever is asked, the fixed format is delivered
    ASSERT_TRUE(input.open(*loopback, rate, channels, bits));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    ASSERT_TRUE(input.start());
    // Waits until the capture is running, so that the start of the tone is not missed.
    ASSERT_TRUE(pcm.waitForBlocks(1));
    ASSERT_TRUE(runTool("paplay", {"-d", "qv_null", folder.file("a440.wav")}));
    // paplay has finished by now; the pause lets the last of the tone come through the monitor
    // before the capture stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input.stop();

    auto samples = pcm.samples();
    for (int channel = 0; channel < 2; ++channel) {
        // A pure tone has a share near 1 at its own frequency and near 0 elsewhere. toneShare
        // gives 0 for less than a tenth of a second of sound, so a silent channel fails the first
        // check.
        EXPECT_GT(toneShare(samples, channel, 440), 0.8) << "channel " << channel;
        EXPECT_LT(toneShare(samples, channel, 1000), 0.05) << "channel " << channel;
    }
}

TEST_F(AudioCaptureTest, MicrophoneDeliversExactBlocksOfTheTone)
{
    PulseModules modules;
    ASSERT_TRUE(modules.loadMicrophone());
    TempFolder folder;
    ASSERT_TRUE(makeToneWav(folder.file("a1k.wav"), 1000, 1.0));
    auto microphone = listedSource(AudioSourceKind::captureDevice);
    ASSERT_TRUE(microphone);
    // Loading the microphone made it the default source, so it is the first capture device in the
    // listing.
    ASSERT_EQ(microphone->sourceName, "qv_mic.monitor");

    RecordedPcm pcm;
    AudioInputInterface input;
    input.setCallback(RecordedPcm::collect, &pcm);
    int rate = 44100, channels = 2, bits = 16;
    ASSERT_TRUE(input.open(*microphone, rate, channels, bits));
    ASSERT_TRUE(input.start());
    ASSERT_TRUE(runTool("paplay", {"-d", "qv_mic", folder.file("a1k.wav")}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input.stop();

    // One second of tone is 176400 bytes, or 10 whole blocks, so 5 leaves ample room. The vector
    // is read without its mutex because the capture has been stopped.
    ASSERT_GE(pcm.blockSizes.size(), 5u);
    for (size_t size : pcm.blockSizes)
        ASSERT_EQ(size, kBlockBytes);
    auto samples = pcm.samples();
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_GT(toneShare(samples, channel, 1000), 0.8) << "channel " << channel;
}

TEST_F(AudioCaptureTest, LoopbackDeliversSilenceInSmallBlocksWhileNothingPlays)
{
    // Unlike a microphone, the loopback is not held to blocks of kBlockBytes; here just the
    // average size is limited.
    auto loopback = listedSource(AudioSourceKind::loopback);
    ASSERT_TRUE(loopback);
    RecordedPcm pcm;
    AudioInputInterface input;
    input.setCallback(RecordedPcm::collect, &pcm);
    int rate = 44100, channels = 2, bits = 16;
    ASSERT_TRUE(input.open(*loopback, rate, channels, bits));
    ASSERT_TRUE(input.start());
    EXPECT_TRUE(pcm.waitForBlocks(10));
    input.stop();

    EXPECT_TRUE(allSilent(pcm.samples()));
    // What arrived, not the server's default two-second lumps.
    size_t total = 0;
    for (size_t size : pcm.blockSizes)
        total += size;
    // Also guards the division below against zero blocks.
    ASSERT_FALSE(pcm.blockSizes.empty());
    // 44100 frames of 4 bytes are one second, a fifth of it 35280 bytes. A two-second lump would
    // be 352800.
    EXPECT_LT(total / pcm.blockSizes.size(), 44100u * 4 / 5); // under 200 ms a block on average
}

// A user that derives and overrides onData instead of setting a callback.
class CountingInput : public AudioInputInterface {
public:
    // Has to stop here and not just in the base class: by the time the base destructor runs, the
    // counters and this onData are gone, and the capture thread could still be calling.
    ~CountingInput() override { stop(); }
    void onData(const uint8_t*, size_t length) override
    {
        blocks += 1;
        bytes += length;
    }
    // Atomic because onData runs on the capture thread while the test reads the counts.
    std::atomic<int> blocks {0};
    std::atomic<size_t> bytes {0};
};

bool waitForBlocks(const CountingInput& input, int count)
{
    return waitUntil([&] { return input.blocks >= count; }, std::chrono::seconds(30));
}

TEST_F(AudioCaptureTest, Lifecycle)
{
    auto loopback = listedSource(AudioSourceKind::loopback);
    ASSERT_TRUE(loopback);
    int rate = 44100, channels = 2, bits = 16;
    CountingInput input;

    EXPECT_FALSE(input.start()); // not open: nothing happens
    // A listed entry of this kind is not a source that can be opened, and the refusal leaves the
    // input unopened.
    AudioDeviceInfo filter {L"Some Filter", "", AudioSourceKind::captureFilter};
    EXPECT_FALSE(input.open(filter, rate, channels, bits));
    EXPECT_FALSE(input.start());
    // A source that went away does not open; the recorder then tries the next.
    EXPECT_FALSE(input.open(AudioDeviceInfo {L"Gone", "no_such_source"}, rate, channels, bits));
    EXPECT_FALSE(input.start());
    // Gives a capture that was started by mistake the time to deliver something.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(input.blocks, 0);

    ASSERT_TRUE(input.open(*loopback, rate, channels, bits));
    ASSERT_TRUE(input.start());
    ASSERT_TRUE(waitForBlocks(input, 2));
    EXPECT_FALSE(input.open(*loopback, rate, channels, bits)); // refused while running
    input.stop();
    // Read after stop() returned; the same count 200 ms later shows that no block arrives
    // afterwards.
    int afterStop = input.blocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(input.blocks, afterStop);
    EXPECT_FALSE(input.start()); // stop released the stream

    ASSERT_TRUE(input.open(*loopback, rate, channels, bits));
    ASSERT_TRUE(input.start());
    // The counter runs on across the two captures, so the second one has to add to afterStop.
    EXPECT_TRUE(waitForBlocks(input, afterStop + 2));
    // Read while the capture still runs. The remainder is 0 at any moment as long as each block is
    // made of whole frames.
    EXPECT_EQ(input.bytes % 4, 0u); // whole stereo 16-bit frames
}

}  // namespace
