// The capture interface over the sound server: listing and form factors
// through the shared server-query connection, capture through AudioInput.
#include "media/audio_input.h"

#include "media/audio_input_pulse.h"
#include "media/audio_source_rules.h"
#include "media/pulse_server_query.h"

namespace {

// Bridge from the plain function pointer to the virtual onData. The user pointer must have been
// stored as an AudioInputInterface pointer, as the constructor does, because the cast from void*
// checks nothing.
void callOnData(const uint8_t* data, size_t length, void* user)
{
    static_cast<AudioInputInterface*>(user)->onData(data, length);
}

}  // namespace

AudioInputInterface::AudioInputInterface() : input_(std::make_unique<AudioInput>())
{
    input_->setCallback(callOnData, this);
}

AudioInputInterface::~AudioInputInterface() { input_->stop(); }

void AudioInputInterface::onData(const uint8_t*, size_t) {}

int AudioInputInterface::listDevices(std::vector<AudioDeviceInfo>& devices)
{
    // Cleared first, so a failed query leaves an empty list and a count of 0 rather than the
    // caller's old entries.
    devices.clear();
    PulseServerDefaults defaults;
    std::vector<PulseSourceRecord> sources;
    if (PulseServerQuery::acquire()->readSources(defaults, sources))
        devices = orderAudioSources(defaults, sources);
    return int(devices.size());
}

bool AudioInputInterface::open(const AudioDeviceInfo& source, int& sampleRate, int& channels, int& bits)
{
    return input_->open(source, sampleRate, channels, bits);
}

bool AudioInputInterface::start() { return input_->start(); }

void AudioInputInterface::stop() { input_->stop(); }

void AudioInputInterface::setCallback(AudioDataFunction function, void* user) { input_->setCallback(function, user); }

int getCaptureFormFactor(const std::string& sourceName)
{
    PulseServerDefaults defaults;
    std::optional<PulseSourceRecord> source;
    // Two ways to end at 0: the query itself failed, or it worked and found no source of that
    // name. Only past this test may the optional be dereferenced.
    if (!PulseServerQuery::acquire()->readSource(sourceName, defaults, source) || !source)
        return 0;
    return captureFormFactor(defaults, *source);
}
