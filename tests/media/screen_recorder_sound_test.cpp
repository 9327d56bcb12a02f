// The lesson recorder with the PC's own sound on the test sound server: what
// plays (the default sink's monitor) and the microphone (a null sink's
// monitor made the default source) are mixed into the one sound track.
#include "media/screen_recorder.h"

#include "audio_capture_test_support.h"
#include "recorder_test_support.h"
#include "screen_encode_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ScreenRecorderSound, SystemSoundAndMicrophoneAreMixed)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "needs the test sound server (PULSE_SERVER)";
    ASSERT_TRUE(runTool("pactl", {"set-sink-mute", "qv_null", "0"}));
    ASSERT_TRUE(runTool("pactl", {"set-sink-volume", "qv_null", "100%"}));
    PulseModules modules;
    ASSERT_TRUE(modules.loadMicrophone());
    TempFolder folder;
    ASSERT_TRUE(makeToneWav(folder.file("a440.wav"), 440, 3.0));
    ASSERT_TRUE(makeToneWav(folder.file("a1k.wav"), 1000, 3.0));

    FakePictureSource source(320, 240);
    ScreenRecorder recorder(source);
    const std::string file = folder.file("lesson.MP4");
    ASSERT_TRUE(recorder.start(file, false, 10, 300000));
    recorder.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread system([&] { runTool("paplay", {"-d", "qv_null", folder.file("a440.wav")}); });
    std::thread microphone([&] { runTool("paplay", {"-d", "qv_mic", folder.file("a1k.wav")}); });
    system.join();
    microphone.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(recorder.stop());

    EXPECT_EQ("", decodeErrors(file));
    std::vector<int16_t> sound = decodeSound(file, folder.file("sound.raw"));
    ASSERT_GT(sound.size(), 44100u);
    // Each source at half level (lavfi's sine is 1/8 of full scale).
    // paplay takes its time to start: look for the stretch where both play.
    // There each source is at half level (lavfi's sine: 1/8 of full scale,
    // 0.088 here alone, 0.044 mixed).
    double both = 0;
    for (size_t t = 0; t + 4410 <= sound.size(); t += 4410)
        both = std::max(both, std::min(toneLevel(sound, t, t + 4410, 440), toneLevel(sound, t, t + 4410, 1000)));
    EXPECT_NEAR(0.044, both, 0.012);
}

}  // namespace
