#pragma once
// SoundServerLatency: the correction that turns the player's sound estimate
// into what is heard, from what the sound server itself reports. A thread of
// its own asks the server every kPeriod for the latency L of
// this process's newest playback stream (PulseServerQuery::readPlaybackLatency:
// the time until the last byte written is heard).
//
// The player's audio clock is the media time at the start of the half it
// handed over last, and the output counts `ownSeconds` (the half's duration
// minus the time since that hand-over, DSoundPlayer::bufferedSeconds). The
// end of that half is heard after L, so the media time heard now is
// clock + half - L = clock - ownSeconds - hold with
// hold = L - half - ownSeconds, taken at the moment of the answer; it holds
// until the next pull and beyond, as L and ownSeconds both fall with time.
// hold is negative when the server keeps less than two halves. Until the
// first answer, and when the server cannot say, holdUs() is the estimate the
// owner gave to start(). No Qt.
//
// Threads: start and stop from the owner's thread (stop joins); holdUs and
// answers from any thread. `ownSeconds` is called on the watch thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class SoundServerLatency {
public:
    static constexpr std::chrono::milliseconds kPeriod{500};
    // Answers outside -kMaxHoldUs..kMaxHoldUs are not believed.
    static constexpr int64_t kMaxHoldUs = 1000000;

    SoundServerLatency() = default;
    ~SoundServerLatency() { stop(); }
    SoundServerLatency(const SoundServerLatency&) = delete;
    SoundServerLatency& operator=(const SoundServerLatency&) = delete;

    // `halfUs`: the duration of one hand-over of the output.
    void start(int64_t estimateUs, int64_t halfUs, std::function<double()> ownSeconds);
    void stop();

    // Microseconds, as above.
    int64_t holdUs() const { return holdUs_.load(); }
    // How many answers of the server were taken since start.
    uint64_t answers() const { return answers_.load(); }

private:
    void watch();

    std::function<double()> ownSeconds_;
    int64_t halfUs_ = 0;
    std::atomic<int64_t> holdUs_{0};
    std::atomic<uint64_t> answers_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
