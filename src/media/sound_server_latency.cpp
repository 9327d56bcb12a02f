/*
 * Measures latency on a worker thread and publishes the correction through an atomic, while a flag
 * under the lock and a condition variable let stop cut short the wait between questions.
 */
#include "media/sound_server_latency.h"

#include "media/pulse_server_query.h"
#include "platform/logger.h"

#include <unistd.h>

void SoundServerLatency::start(int64_t estimateUs, int64_t halfUs)
{
    // A running thread is joined first, so halfUs_ and stopping_ can be set here without the lock.
    stop();
    holdUs_.store(estimateUs);
    halfUs_ = halfUs;
    answers_.store(0);
    stopping_ = false;
    thread_ = std::thread(&SoundServerLatency::watch, this);
}

void SoundServerLatency::stop()
{
    {
        std::lock_guard<std::mutex> locker(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void SoundServerLatency::watch()
{
    std::shared_ptr<PulseServerQuery> server = PulseServerQuery::acquire();
    const uint32_t self = uint32_t(getpid());
    uint32_t stream = 0;
    bool reported = false;
    std::unique_lock<std::mutex> locker(lock_);
    // The first question waits a period too: the stream has played a while.
    while (!wake_.wait_for(locker, kPeriod, [this] { return stopping_; })) {
        // The query runs unlocked so that stop can set its flag meanwhile; the join in stop still
        // waits for the query to return.
        locker.unlock();
        std::optional<int64_t> latencyUs;
        const bool answered = server->readPlaybackLatency(self, stream, latencyUs);
        if (answered && latencyUs) {
            if (*latencyUs >= 0 && *latencyUs <= kMaxLatencyUs) {
                // With a half of 20000 us, an answer of 50000 stores 30000 and one of 15000 stores
                // -5000.
                holdUs_.store(*latencyUs - halfUs_);
                answers_.fetch_add(1);
            }
        } else if (!reported) {
            logout("player: the sound server reports no latency for our stream; the estimate of %lld us stays",
                   static_cast<long long>(holdUs_.load()));
            reported = true;
        }
        locker.lock();
    }
}
