/*
 * Supplies the real screen grab and shutter sound for a capture, and synthesises the shutter clip
 * in code. The clip is noise shaped by two decaying bursts.
 */
#include "whiteboard/capture/capture_services.h"

#include "platform/screen_grab.h"

#include <algorithm>
#include <cmath>

CaptureServices defaultCaptureServices()
{
    CaptureServices s;
    s.grabDesktop = grabPrimaryMonitor;
    s.shutter = makeSdlSoundClipPlayer();
    s.shutterClip = makeShutterClick();
    return s;
}

std::shared_ptr<const SoundClip> makeShutterClick()
{
    auto clip = std::make_shared<SoundClip>();
    clip->sampleRateHz = 44100;
    // 44100 * 90 / 1000 gives 3969 samples; the second burst starts at sample 1984, and the level
    // falls to 1/e every 176.4 samples.
    const int total = clip->sampleRateHz * 90 / 1000;
    // The opening click at 0 ms, the closing one (softer) at 45 ms; each a
    // noise burst that decays with a time constant of 4 ms.
    struct Burst {
        int startSample;
        double amplitude;
    };
    const Burst bursts[] = {{0, 0.6}, {clip->sampleRateHz * 45 / 1000, 0.4}};
    const double decaySamples = clip->sampleRateHz * 0.004;
    uint32_t noise = 0x2545F491u;
    clip->samples.resize(size_t(total));
    for (int i = 0; i < total; ++i) {
        // Unsigned arithmetic wraps, and the seed is fixed, so every call yields the same clip.
        // Read as signed and divided by 2^31, each value lies in [-1, 1).
        noise = noise * 1664525u + 1013904223u;
        const double white = double(int32_t(noise)) / 2147483648.0;
        double level = 0;
        for (const Burst& b : bursts)
            if (i >= b.startSample)
                level += b.amplitude * std::exp(-(i - b.startSample) / decaySamples);
        clip->samples[size_t(i)] = int16_t(std::lround(std::clamp(white * level, -1.0, 1.0) * 32000));
    }
    return clip;
}
