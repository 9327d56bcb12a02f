/*
 * Checks the clock, waiting on handles, and the mutex against real elapsed time. waitForEvent
 * clears a handle once its wait succeeds, so a second wait on it returns false at once. Upper time
 * limits leave slack for scheduling delays.
 */
#include "capture/common/clock.h"
#include "capture/common/handle.h"
#include "capture/common/my_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Timing, GettimeFollowsSleep)
{
    int64_t start = gettime();
    sleep2(1000);
    int64_t elapsed = gettime() - start;
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 1100);
}

TEST(Timing, WaitForEventOnNullReturnsAtOnce)
{
    Handle none;
    int64_t start = gettime();
    EXPECT_FALSE(waitForEvent(none, kInfiniteWait));
    EXPECT_LT(gettime() - start, 50);
}

TEST(Timing, WaitForEventJoinsThreadAndClears)
{
    std::atomic<bool> ran{false};
    // ran is set only after the sleep, so seeing it true proves the wait lasted until the thread's
    // work was done.
    Handle h = startThread([&] { sleep2(50); ran = true; });
    EXPECT_TRUE(waitForEvent(h, kInfiniteWait));
    EXPECT_TRUE(ran);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(waitForEvent(h, kInfiniteWait));
}

TEST(Timing, EventTimesOutThenSignals)
{
    auto event = std::make_unique<Event>();
    // set() is called through this pointer after ownership has moved into the Handle.
    Event* raw = event.get();
    Handle h = std::move(event);
    EXPECT_FALSE(h->waitFor(20));
    std::thread setter([raw] { sleep2(30); raw->set(); });
    EXPECT_TRUE(h->waitFor(kInfiniteWait));
    setter.join();
    EXPECT_TRUE(waitForEvent(h, 0));  // a manual-reset event stays set
    EXPECT_EQ(h, nullptr);
}

TEST(Timing, MyMutexIsRecursive)
{
    MyMutex m;
    m.lock();
    m.lock();
    m.unlock();
    std::atomic<bool> got{false};
    std::thread other([&] { m.lock(); got = true; m.unlock(); });
    sleep2(30);
    // Two locks and one unlock leave the mutex held, so the other thread must still be waiting.
    EXPECT_FALSE(got);
    m.unlock();
    other.join();
    EXPECT_TRUE(got);
}

}  // namespace
