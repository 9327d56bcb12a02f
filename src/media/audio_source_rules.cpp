/*
 * Turns the sound server's source records and defaults into the capture list and into form factor
 * numbers. Both results depend on recognising the default sink's monitor: the list moves it to the
 * end as the loopback entry, and the form factor does not count it as a microphone merely for
 * being the default source. Nothing is kept between calls.
 */
#include "media/audio_source_rules.h"

#include "platform/quendra.h"

#include <algorithm>

std::string defaultSinkMonitor(const PulseServerDefaults& defaults, const std::vector<PulseSourceRecord>& sources)
{
    // Without this test an empty sink name would equal an empty monitorOfSink and pick a source
    // that is no monitor.
    if (defaults.sink.empty())
        return {};
    for (const PulseSourceRecord& source : sources) {
        if (source.monitorOfSink == defaults.sink)
            return source.name;
    }
    return {};
}

std::vector<AudioDeviceInfo> orderAudioSources(const PulseServerDefaults& defaults,
                                               const std::vector<PulseSourceRecord>& sources)
{
    const std::string monitor = defaultSinkMonitor(defaults, sources);
    std::vector<AudioDeviceInfo> devices;
    for (const PulseSourceRecord& source : sources) {
        if (source.name.empty() || source.name == monitor)
            continue;
        AudioDeviceInfo device;
        device.name = quendra::str2wstr(source.description, quendra::CP_UTF8);
        if (device.name.empty())
            device.name = quendra::str2wstr(source.name, quendra::CP_UTF8);
        device.sourceName = source.name;
        device.kind = AudioSourceKind::captureDevice;
        devices.push_back(std::move(device));
    }
    auto isDefault = [&](const AudioDeviceInfo& device) { return device.sourceName == defaults.source; };
    // Stable, so the rest keep their order: a, b, c with default b become b, a, c. With no default
    // source nothing matches, since unnamed sources were skipped above.
    std::stable_partition(devices.begin(), devices.end(), isDefault);
    if (!monitor.empty())
        devices.push_back(AudioDeviceInfo {L"Loopback", monitor, AudioSourceKind::loopback});
    return devices;
}

int formFactorOfProperty(const std::optional<std::string>& property)
{
    if (!property)
        return 10;
    if (*property == "microphone" || *property == "webcam" || *property == "internal")
        return 4;
    return 0;
}

int captureFormFactor(const PulseServerDefaults& defaults, const PulseSourceRecord& source)
{
    const bool isDefaultSinkMonitor = !source.monitorOfSink.empty() && source.monitorOfSink == defaults.sink;
    if (!defaults.source.empty() && source.name == defaults.source && !isDefaultSinkMonitor)
        return 4;
    return formFactorOfProperty(source.formFactor);
}
