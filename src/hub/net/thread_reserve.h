#pragma once
// Threads kept parked for the message server's sessions. A session's
// receive and send threads are taken from here, so a new connection is
// served by threads that only need waking: on a loaded machine a freshly
// created thread waits milliseconds for its first time slice (the scheduler
// places it behind the running tasks), a parked one microseconds.
//
// Each task still has a thread to itself for as long as it runs; when it
// ends the thread parks again (up to maxParked) or exits. A parked thread
// beyond the spares that finds no task for `idleLimit` exits, so that the
// threads of a burst of connections go back once it has passed.
//
// Threads: run() and stop() from any thread; tasks run on the reserve's
// threads. Owner: the message server; stop() after every task has ended.
#include "hub/net/pool_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The end of one task run by the reserve (or by another runner, such as a
// session's receive thread on a ReceivePool thread).
class TaskDone {
public:
    // Blocks until the task has returned. Any thread but the task's own.
    void wait();
    // Whether the task has returned. Any thread.
    bool isSet();
    // Marks the task returned, after its last use of what it ran on. The
    // task's runner, once.
    void set();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

class ThreadReserve {
public:
    ThreadReserve() = default;
    ~ThreadReserve();  // stop()
    ThreadReserve(const ThreadReserve&) = delete;
    ThreadReserve& operator=(const ThreadReserve&) = delete;

    // Keeps at least `spare` threads parked (started now, in the
    // background) and at most `maxParked`; those beyond `spare` for at most
    // `idleLimit` without a task.
    void start(int spare, int maxParked, std::chrono::milliseconds idleLimit = kParkedIdleLimit);
    static constexpr std::chrono::milliseconds kParkedIdleLimit{30000};
    // Runs `task` on a parked thread, or on a new one when none is parked.
    std::shared_ptr<TaskDone> run(std::function<void()> task);
    // Ends and joins every thread. Tasks still running are waited for.
    void stop();

private:
    struct Job {
        std::function<void()> task;
        std::shared_ptr<TaskDone> done;
    };
    void worker();
    void spawnLocked();

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Job> jobs_;
    int parked_ = 0;        // threads waiting for a job
    int starting_ = 0;      // threads created that have not parked yet
    int spare_ = 0;
    int maxParked_ = 0;
    std::chrono::milliseconds idleLimit_ = kParkedIdleLimit;
    bool stopping_ = false;
    PoolThreads threads_;
};
