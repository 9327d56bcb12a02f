// The session thread reserve: every task has a thread of its own at once,
// threads of ended tasks are used again, and stop waits for running tasks.
#include "hub/net/thread_reserve.h"

#include "../../wait_until.h"
#include "process_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(ThreadReserve, EveryTaskRunsAtOnceOnAThreadOfItsOwn)
{
    startRuntimeThreads();
    const size_t before = threadsOfThisProcess();
    ThreadReserve reserve;
    reserve.start(2, 4);
    // More tasks than spares, each blocked until all have started: they
    // can only all finish if none waits for another's thread.
    constexpr int kTasks = 12;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::set<std::thread::id> threads;
    std::vector<std::shared_ptr<TaskDone>> done;
    for (int i = 0; i < kTasks; ++i)
        done.push_back(reserve.run([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            threads.insert(std::this_thread::get_id());
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == kTasks; });
        }));
    for (auto& d : done)
        d->wait();
    EXPECT_EQ(started, kTasks);
    EXPECT_EQ(threads.size(), static_cast<size_t>(kTasks));

    // Later tasks, one at a time, run on the few parked threads, not on a
    // new thread each, once the burst's threads have parked (4, and the 2
    // spares) or exited.
    ASSERT_TRUE(waitUntil([&] { return threadsOfThisProcess() <= before + 6; }, std::chrono::seconds(10)))
        << threadsOfThisProcess() - before << " threads still there";
    std::set<std::thread::id> again;
    for (int i = 0; i < 20; ++i) {
        std::thread::id id;
        reserve.run([&] { id = std::this_thread::get_id(); })->wait();
        again.insert(id);
    }
    EXPECT_LE(again.size(), 6u) << "at most 4 parked plus the 2 spares";
}

TEST(ThreadReserve, StopWaitsForRunningTasks)
{
    ThreadReserve reserve;
    reserve.start(1, 2);
    std::atomic<bool> finished{false};
    reserve.run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    reserve.stop();
    EXPECT_TRUE(finished);
    // A stopped reserve starts again.
    reserve.start(1, 2);
    std::atomic<bool> ran{false};
    reserve.run([&] { ran = true; })->wait();
    EXPECT_TRUE(ran);
}


// After a burst, the threads beyond the spares go back once they have
// found no task for the idle limit, their stacks with them (a returned
// thread holds its stack until joined, and no further task comes to join
// it here); the spare stays.
TEST(ThreadReserve, ABurstsThreadsGoBackWhenIdle)
{
    startRuntimeThreads();
    constexpr int kBurst = 16;
    const size_t before = threadsOfThisProcess();
    const size_t stacksBefore = threadStacksOfThisProcess();
    ThreadReserve reserve;
    reserve.start(1, kBurst, std::chrono::milliseconds(100));
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    std::vector<std::shared_ptr<TaskDone>> done;
    for (int i = 0; i < kBurst; ++i)
        done.push_back(reserve.run([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == kBurst; });
        }));
    for (auto& d : done)
        d->wait();
    EXPECT_GE(threadsOfThisProcess(), before + kBurst);
    EXPECT_TRUE(waitUntil([&] { return threadsOfThisProcess() <= before + 1; }, std::chrono::seconds(10)))
        << threadsOfThisProcess() - before << " threads still there";
    // The spare, the last thread to return, and the few the C library keeps.
    EXPECT_TRUE(waitUntil([&] { return threadStacksOfThisProcess() <= stacksBefore + 6; }, std::chrono::seconds(10)))
        << threadStacksOfThisProcess() - stacksBefore << " more thread stacks mapped than before the burst";
    bool ran = false;
    reserve.run([&] { ran = true; })->wait();
    EXPECT_TRUE(ran) << "the spare serves the next task";
}

}  // namespace
