#pragma once
// Short sound effects: a clip of mono 16-bit PCM played once, asynchronously,
// on the default output device. Without a device the clip is dropped
// silently (there is no fallback sound).
#include <cstdint>
#include <memory>
#include <vector>

struct SoundClip {
    int sampleRateHz = 44100;
    std::vector<int16_t> samples;  // mono
};

class SoundClipPlayer {
public:
    virtual ~SoundClipPlayer() = default;
    // Returns at once. A clip asked for while the previous one still plays
    // is dropped. Called from one thread at a time (the owner's).
    virtual void play(std::shared_ptr<const SoundClip> clip) = 0;
};

// Through SDL2 audio: each clip opens its own device on a worker thread that
// the player joins before the next clip and on destruction.
std::unique_ptr<SoundClipPlayer> makeSdlSoundClipPlayer();
