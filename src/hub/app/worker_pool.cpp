/*
 * Runs queued jobs on a fixed set of threads. One mutex guards the queue, the running count and
 * the stop flag; one condition wakes workers, the other wakes those waiting for idleness.
 * Destruction first waits for idleness, then raises the flag and joins.
 */
#include "hub/app/worker_pool.h"

#include "platform/logger.h"

#include <exception>

WorkerPool::WorkerPool(int threads)
{
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    waitIdle();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    jobReady_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void WorkerPool::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once stopping has begun, a job is dropped silently.
        if (stopping_)
            return;
        queue_.push_back(std::move(job));
    }
    jobReady_.notify_one();
}

void WorkerPool::waitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            jobReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Waking with an empty queue means stopping; queued jobs are still taken first.
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the removal, so waitIdle cannot see an empty queue
            // while this job is uncounted.
            ++running_;
        }
        try {
            job();
        } catch (const std::exception& e) {
            logout("worker pool: a job ended by an exception: %s", e.what());
        } catch (...) {
            logout("worker pool: a job ended by an exception that is not a std::exception");
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            if (queue_.empty() && running_ == 0)
                idle_.notify_all();
        }
    }
}
