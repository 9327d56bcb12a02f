#pragma once
// A fixed pool of worker threads with a FIFO job queue. Jobs are posted from
// any thread; waitIdle blocks until no job runs and none is queued. The
// destructor drains the queue and joins the workers. Jobs report their own
// errors: an exception that escapes a job is logged with its message and the
// worker goes on.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> job);
    void waitIdle();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
