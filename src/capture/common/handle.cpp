/*
 * Gives threads and events one waitable form, so a caller can wait for either through the same
 * Handle. A thread's body reports its end through a state block shared with the handle, while an
 * event keeps its flag, mutex and condition variable itself. Waits test a flag under the lock, so
 * a signal sent before the wait is not missed.
 */
#include "capture/common/handle.h"

#include "platform/caught_exception.h"

#include <chrono>
#include <thread>

bool waitForEvent(Handle& handle, uint32_t timeoutMs)
{
    if (!handle)
        return false;
    bool signalled = handle->waitFor(timeoutMs);
    // The caller's handle is used up by the wait, even when it timed out.
    handle.reset();
    return signalled;
}

namespace {

// Held by shared_ptr from both the handle and the running thread, so a detached thread can still
// set done after its handle is gone.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

class ThreadHandle : public Waitable {
public:
    ThreadHandle(std::function<void()> body, const char* name) : state_(std::make_shared<ThreadState>())
    {
        auto state = state_;
        thread_ = std::thread([state, name, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // Nothing may escape a thread: it would end the process.
                logCaughtException(name);
            }
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->finished.notify_all();
        });
    }
    ~ThreadHandle() override
    {
        if (thread_.joinable()) {
            bool done;
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                done = state_->done;
            }
            // Joins only a finished body, so destruction does not block on a running one. A thread
            // destroying its own handle is detached, since joining itself would deadlock.
            if (done && thread_.get_id() != std::this_thread::get_id())
                thread_.join();
            else
                thread_.detach();
        }
    }
    bool waitFor(uint32_t timeoutMs) override
    {
        {
            std::unique_lock<std::mutex> lock(state_->mutex);
            auto isDone = [this] { return state_->done; };
            if (timeoutMs == kInfiniteWait)
                state_->finished.wait(lock, isDone);
            else if (!state_->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone))
                return false;
        }
        // Joined at the first successful wait; later waits find it no longer joinable and just
        // return true.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
        return true;
    }

private:
    std::shared_ptr<ThreadState> state_;
    std::thread thread_;
};

}  // namespace

Handle startThread(std::function<void()> body, const char* name)
{
    return std::make_unique<ThreadHandle>(std::move(body), name);
}

Event::Event(Reset reset, bool initiallySet) : set_(initiallySet), reset_(reset) {}

void Event::set()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    // An automatic event lets one waiter through for each set, so waking more would be useless.
    if (reset_ == Reset::automatic)
        changed_.notify_one();
    else
        changed_.notify_all();
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::waitFor(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto isSet = [this] { return set_; };
    if (timeoutMs == kInfiniteWait)
        changed_.wait(lock, isSet);
    else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet))
        return false;
    // Cleared under the same lock that saw it set, so two waiters cannot both take one signal.
    if (reset_ == Reset::automatic)
        set_ = false;
    return true;
}
