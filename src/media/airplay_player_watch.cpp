/*
 * Counts openLive calls so that another thread can wait for the next one: it takes generation()
 * first, requests the opening, then passes that number to waitBeyond().
 */
#include "media/airplay_player_watch.h"

uint64_t LiveOpenSignal::generation() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return generation_;
}

void LiveOpenSignal::opened()
{
    {
        std::lock_guard<std::mutex> locker(lock_);
        ++generation_;
    }
    changed_.notify_all();
}

bool LiveOpenSignal::waitBeyond(uint64_t seen, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> locker(lock_);
    // The count is tested before sleeping, so an opening that has already happened returns at
    // once.
    return changed_.wait_for(locker, limit, [&] { return generation_ > seen; });
}

bool LiveOpenWatch::openLive(bool bgra, int width, int height, int codecIndex)
{
    const bool opened = player_->openLive(bgra, width, height, codecIndex);
    signal_.opened();
    return opened;
}
