#pragma once
// The master volume of the sound server's default output (PulseAudio, or
// PipeWire's pulse server), as the percentage desktop volume sliders show.
//
// Threads: any thread, several at once (each call has its own connection).
// Each call blocks for at most about two seconds when the server hangs.
#include <memory>
#include <optional>

struct VolumeState {
    int percent = 0;  // average over the channels, rounded
    bool muted = false;
};

class MasterVolume {
public:
    virtual ~MasterVolume() = default;
    // Sets every channel of the default sink to `percent` (0..100; other
    // values are refused and change nothing). A muted sink is unmuted first,
    // except when `percent` is 0. False when a step failed; the steps before
    // it stay done.
    virtual bool setVolume(int percent) = 0;
    // The default sink's state; empty when the server cannot be reached.
    virtual std::optional<VolumeState> readVolume() = 0;
};

// The PulseAudio implementation (server from PULSE_SERVER or the session's
// default; never spawns a server). Stateless, so one may be shared.
std::unique_ptr<MasterVolume> createPulseMasterVolume();
