/*
 * Hands queued jobs to parked threads and reports their end through TaskDone. run() queues a job
 * and wakes a worker; the worker takes it, tops up the spares, runs it unlocked and then parks
 * again or exits. One mutex guards the queue, the counts and the limits, and the decisions to
 * spawn or exit are made while holding it.
 */
#include "hub/net/thread_reserve.h"

#include <algorithm>

void TaskDone::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate lets a wait() that comes after set() return at once.
    changed_.wait(lock, [this] { return done_; });
}

bool TaskDone::isSet()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

void TaskDone::set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

ThreadReserve::~ThreadReserve() { stop(); }

void ThreadReserve::start(int spare, int maxParked, std::chrono::milliseconds idleLimit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    spare_ = spare;
    maxParked_ = std::max(spare, maxParked);
    idleLimit_ = idleLimit;
    // spawnLocked raises starting_ immediately, so the loop ends: with 4 spares and 1 thread
    // parked it starts 3.
    while (parked_ + starting_ < spare_)
        spawnLocked();
}

std::shared_ptr<TaskDone> ThreadReserve::run(std::function<void()> task)
{
    auto done = std::make_shared<TaskDone>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.joinExited();
        // A woken thread stays counted in parked_ until it has the lock again, and it takes its
        // job in that same hold, so the counts below still match the queue.
        jobs_.push_back(Job{std::move(task), done});
        // Every queued job needs a thread of its own, parked or on its way.
        if (static_cast<size_t>(parked_ + starting_) < jobs_.size())
            spawnLocked();
    }
    work_.notify_one();
    return done;
}

void ThreadReserve::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all = threads_.takeAll();
    }
    // Joined without the lock, because a worker needs mutex_ to leave its loop. A task must not
    // call stop(), as it would join its own thread.
    for (std::thread& t : all)
        t.join();
}

void ThreadReserve::spawnLocked()
{
    ++starting_;
    threads_.start([this] { worker(); });
}

void ThreadReserve::worker()
{
    std::unique_lock<std::mutex> lock(mutex_);
    --starting_;
    for (;;) {
        ++parked_;
        const bool woken = work_.wait_for(lock, idleLimit_, [this] { return stopping_ || !jobs_.empty(); });
        --parked_;
        if (!woken) {
            // parked_ no longer includes this thread: with 4 spares it exits if 4 others are
            // parked or starting, and stays if there are 3.
            if (parked_ + starting_ >= spare_)
                break;  // idle beyond the spares
            continue;
        }
        // Jobs are looked at before stopping_, so a job still queued at stop is run, not dropped.
        if (jobs_.empty())
            break;  // stopping
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Keep spares for the next connection; started now, they are
        // parked long before it comes.
        if (!stopping_ && parked_ + starting_ < spare_)
            spawnLocked();
        lock.unlock();
        job.task();
        job.task = nullptr;  // its captures go before the waiter is told
        // job.done is still held here, so the TaskDone outlives its notify even if the waiter
        // drops its own reference at once.
        job.done->set();
        job.done.reset();
        lock.lock();
        if (stopping_ || parked_ >= maxParked_)
            break;
    }
    if (!stopping_)
        threads_.exiting();
}
