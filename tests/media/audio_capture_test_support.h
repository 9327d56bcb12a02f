#pragma once
// Helpers for the audio capture tests on the test sound server: running the
// sound server's tools, tones made with ffmpeg, a recording callback and a
// tone detector.
#include "media/audio_input.h"
#include "media_test_support.h"
#include "../wait_until.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs `program` with `arguments`; its standard output, or nullopt when it
// failed.
inline std::optional<std::string> toolOutput(const std::string& program, const std::vector<std::string>& arguments)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.searchPath = true;
    request.stdoutFd = fds[1];
    auto child = spawnProcess(request);
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(got));
    close(fds[0]);
    if (!child)
        return std::nullopt;
    child->waitFor(kInfiniteWait);
    if (child->exitCode() != 0)
        return std::nullopt;
    return out;
}

// Modules loaded into the test sound server for one test, unloaded (and the
// default source put back) when it ends.
class PulseModules {
public:
    PulseModules() : defaultSource_(trimmed(toolOutput("pactl", {"get-default-source"}).value_or(""))) {}
    ~PulseModules()
    {
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
            runTool("pactl", {"unload-module", *it});
        if (!defaultSource_.empty())
            runTool("pactl", {"set-default-source", defaultSource_});
    }
    PulseModules(const PulseModules&) = delete;
    PulseModules& operator=(const PulseModules&) = delete;

    bool load(const std::vector<std::string>& moduleAndArguments)
    {
        std::vector<std::string> arguments = {"load-module"};
        arguments.insert(arguments.end(), moduleAndArguments.begin(), moduleAndArguments.end());
        auto index = toolOutput("pactl", arguments);
        if (!index)
            return false;
        modules_.push_back(trimmed(*index));
        return true;
    }
    // The fake microphone: a second null sink whose monitor is the default source.
    bool loadMicrophone()
    {
        return load({"module-null-sink", "sink_name=qv_mic"}) && runTool("pactl", {"set-default-source", "qv_mic.monitor"});
    }

private:
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    std::string defaultSource_;
    std::vector<std::string> modules_;
};

// A stereo WAV of a sine tone.
inline bool makeToneWav(const std::string& path, int frequency, double seconds)
{
    return runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100:duration=" +
                                  std::to_string(seconds),
                              "-ac", "2", path});
}

// Records every block the capture thread delivers.
struct RecordedPcm {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    std::vector<size_t> blockSizes;

    static void collect(const uint8_t* data, size_t length, void* user)
    {
        auto* self = static_cast<RecordedPcm*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->bytes.insert(self->bytes.end(), data, data + length);
        self->blockSizes.push_back(length);
    }
    size_t blocks()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blockSizes.size();
    }
    // Waits up to `seconds` for at least `count` blocks.
    bool waitForBlocks(size_t count, double seconds = 30)
    {
        return waitUntil([&] { return blocks() >= count; },
                         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
    }
    std::vector<int16_t> samples()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
};

// The share of one channel's energy at `frequency` (Goertzel), 0..1, over the
// part of stereo 44100 Hz `samples` where that channel is not near silence.
inline double toneShare(const std::vector<int16_t>& samples, int channel, double frequency)
{
    const size_t frames = samples.size() / 2;
    size_t from = 0, to = frames;
    while (from < frames && std::abs(samples[2 * from + channel]) < 500)
        ++from;
    while (to > from && std::abs(samples[2 * (to - 1) + channel]) < 500)
        --to;
    if (to - from < 4410)
        return 0;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 44100.0);
    double previous = 0, beforePrevious = 0, energy = 0;
    for (size_t i = from; i < to; ++i) {
        double x = samples[2 * i + channel];
        energy += x * x;
        double current = x + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2 * power / (double(to - from) * energy);
}

// The first entry of a fresh listing with that kind (and source name, when
// one is given).
inline std::optional<AudioDeviceInfo> listedSource(AudioSourceKind kind, const std::string& sourceName = "")
{
    std::vector<AudioDeviceInfo> devices;
    AudioInputInterface::listDevices(devices);
    for (const AudioDeviceInfo& device : devices) {
        if (device.kind == kind && (sourceName.empty() || device.sourceName == sourceName))
            return device;
    }
    return std::nullopt;
}
