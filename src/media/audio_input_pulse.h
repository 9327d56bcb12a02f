#pragma once
// One capture source: a record stream of the sound server on a main loop and
// a capture thread of its own. No Qt.
//
// Format: always 16-bit little-endian PCM, 44100 Hz, 2 channels; the server
// converts and down-mixes. A capture source (kind 0) delivers blocks of
// exactly kBlockFrames frames; the loopback (kind 2) delivers what arrived,
// about every kLoopbackFragment, and silence while nothing plays.
//
// Threads: open, start and stop on the owner's thread (one at a time); the
// callback runs on the capture thread, which also owns the main loop while it
// runs. stop() joins it. A server that goes away (a restart of the desktop's
// sound server) is logged ("audio capture lost: <reason>"), and the capture
// thread connects again to the same source after 0.5, 1, 2, 4, then every
// 5 s until it is back ("audio capture is back") or stopped; nothing is
// delivered in between.
#include "media/audio_input.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_stream;
class PulseServerQuery;

class AudioInput {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBits = 16;
    static constexpr int kBlockFrames = 4096;
    static constexpr std::chrono::milliseconds kLoopbackFragment {40};
    static constexpr std::chrono::milliseconds kOpenBudget {2000};

    AudioInput();
    ~AudioInput(); // stops
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // The contract of AudioInputInterface::open: refused while running; an
    // open source is released and opened anew.
    bool open(const AudioDeviceInfo& source, int& sampleRate, int& channels, int& bits);
    // True when capturing on return (already running included).
    bool start();
    void stop();
    void setCallback(AudioDataFunction function, void* user);

private:
    // Owner's thread, no capture thread running.
    bool connect(const char* device, size_t fragmentBytes);
    bool iterateUntil(bool (*done)(AudioInput&), std::chrono::steady_clock::time_point deadline);
    void release();
    // Capture thread.
    void run();
    bool reconnect(); // false when stopped first
    void drain();
    void append(const uint8_t* data, size_t length);
    void deliver(const uint8_t* data, size_t length);

    AudioDeviceInfo source_;
    std::thread thread_;
    std::atomic<bool> stopped_ {true};

    std::mutex callbackMutex_; // guards the callback pair against setCallback while running
    AudioDataFunction callback_ = nullptr;
    void* user_ = nullptr;

    std::string device_;       // the server's name of the source opened
    size_t fragmentBytes_ = 0;
    std::mutex loopMutex_;     // the loop's replacement by the capture thread against stop's wake-up
    std::condition_variable wake_; // stop() ends the wait between reconnects (loop mutex)
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::shared_ptr<PulseServerQuery> serverQuery_; // held for the input's lifetime

    int channels_ = kChannels;
    int sampleRate_ = kSampleRate;
    int bits_ = kBits;
    size_t blockBytes_ = 0;        // kind 0: the exact block size; 0: deliver what arrived
    std::vector<uint8_t> pending_; // capture thread: bytes not yet delivered
};
