#pragma once
// The rules that turn the sound server's view into the audio capture list
// and form factors. Pure functions, no server; any thread.
#include "media/audio_input.h"
#include "media/pulse_server_query.h"

#include <optional>
#include <string>
#include <vector>

// The name of the default sink's monitor source; empty when there is no
// default sink or its monitor is not among `sources`.
std::string defaultSinkMonitor(const PulseServerDefaults& defaults, const std::vector<PulseSourceRecord>& sources);

// The capture list: every source except the default sink's monitor as kind
// 0 (named by its description, else its name), the default source first and
// the rest in the server's order; then "Loopback" (kind 2, the default sink's
// monitor) when that monitor exists.
std::vector<AudioDeviceInfo> orderAudioSources(const PulseServerDefaults& defaults,
                                               const std::vector<PulseSourceRecord>& sources);

// The value of a source's "device.form_factor" as a capture form factor:
// microphone, webcam and internal 4; no value 10 (unknown); any other value
// (headset, handset, speaker, ...) 0.
int formFactorOfProperty(const std::optional<std::string>& property);

// A source's form factor: 4 for the default source unless it is the default
// sink's monitor (the chosen input is the microphone), otherwise from its
// property.
int captureFormFactor(const PulseServerDefaults& defaults, const PulseSourceRecord& source);
