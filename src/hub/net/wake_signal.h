#pragma once
// A counting wake-up with a maximum count: release beyond the maximum has no
// effect (the waiter drains everything on each wake, so nothing is lost).
// Any thread may release; one thread waits.
#include <chrono>
#include <condition_variable>
#include <mutex>

class WakeSignal {
public:
    explicit WakeSignal(int maximum) : maximum_(maximum) {}

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_ >= maximum_)
                return;
            ++count_;
        }
        changed_.notify_one();
    }

    // True when a release was taken, false after `timeoutMs` without one.
    bool wait(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return count_ > 0; }))
            return false;
        --count_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    const int maximum_;
};
