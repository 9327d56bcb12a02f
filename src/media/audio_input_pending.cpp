// Silent stand-in for audio capture until the sound-server layer exists:
// nothing is listed and nothing opens, so a recording carries silence.
#include "media/audio_input.h"

#include "platform/logger.h"

class AudioInput {};

AudioInputInterface::AudioInputInterface() : input_(std::make_unique<AudioInput>()) {}
AudioInputInterface::~AudioInputInterface() = default;

void AudioInputInterface::onData(const uint8_t*, size_t) {}

int AudioInputInterface::listDevices(std::vector<AudioDeviceInfo>& devices) {
    devices.clear();
    logout("audio capture: not part of this build");
    return 0;
}

bool AudioInputInterface::open(const AudioDeviceInfo&, int&, int&, int&) { return false; }
bool AudioInputInterface::start() { return false; }
void AudioInputInterface::stop() {}
void AudioInputInterface::setCallback(AudioDataFunction, void*) {}

int getCaptureFormFactor(const std::string&) { return 0; }
