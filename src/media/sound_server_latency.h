#pragma once
// SoundServerLatency: the correction that turns the player's sound estimate
// into what is heard, from what the sound server itself reports. A thread of
// its own asks the server every kPeriod for the latency L of this process's
// newest playback stream (PulseServerQuery::readPlaybackLatency: the time
// until the last byte written to the server is heard).
//
// The player's audio clock is the media time at the start of the half it
// handed to SDL last, and the output counts `own` = the half's duration
// minus the time since that hand-over (DSoundPlayer::bufferedSeconds). SDL's
// PulseAudio stream writes that half to the server as the server asks for
// it, at the pace it plays, so the last byte written is the one at
// clock + half - own, and the media time heard now is
// clock + half - own - L = clock - own - hold with hold = L - half.
// hold is negative when the server holds less than one half. Until the first
// answer, and when the server cannot say, holdUs() is the estimate the owner
// gave to start(). No Qt.
//
// Threads: start and stop from the owner's thread (stop joins); holdUs and
// answers from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class SoundServerLatency {
public:
    static constexpr std::chrono::milliseconds kPeriod{500};
    // Latencies above this (microseconds) are not believed.
    static constexpr int64_t kMaxLatencyUs = 2000000;

    SoundServerLatency() = default;
    ~SoundServerLatency() { stop(); }
    SoundServerLatency(const SoundServerLatency&) = delete;
    SoundServerLatency& operator=(const SoundServerLatency&) = delete;

    // `halfUs`: the duration of one hand-over of the output.
    void start(int64_t estimateUs, int64_t halfUs);
    void stop();

    // Microseconds, as above.
    int64_t holdUs() const { return holdUs_.load(); }
    // How many answers of the server were taken since start.
    uint64_t answers() const { return answers_.load(); }

private:
    void watch();

    int64_t halfUs_ = 0;
    std::atomic<int64_t> holdUs_{0};
    std::atomic<uint64_t> answers_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
