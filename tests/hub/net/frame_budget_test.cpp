// The budget of frames still arriving: who waits, in which order, and that
// a waiter that is to end holds nothing and holds up nobody.
#include "hub/net/frame_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

constexpr uint32_t kX = 1, kY = 2, kZ = 3;

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Taker {
    Taker(FrameBudget& budget, uint32_t address, size_t bytes)
        : done(std::async(std::launch::async, [&budget, address, bytes, this] {
              return budget.take(address, bytes, cancel);
          }))
    {
    }
    bool finished() { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    std::atomic<bool> cancel{false};
    std::future<bool> done;
};

TEST(FrameBudget, WaitersGoInOrderUnlessHeldBackByTheirOwnAddress)
{
    FrameBudget budget(100, 60);
    const std::atomic<bool> never{false};
    ASSERT_TRUE(budget.take(kX, 60, never));

    // Y's frame does not fit the total; Z's would, but waits behind it.
    Taker y(budget, kY, 50);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    Taker z(budget, kZ, 5);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    // X's next frame waits for X's own share, and holds up no one.
    Taker x(budget, kX, 10);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 3; }));

    budget.giveBack(kX, 60);
    ASSERT_TRUE(eventually([&] { return y.finished() && z.finished() && x.finished(); }));
    EXPECT_TRUE(y.done.get() && z.done.get() && x.done.get());
    EXPECT_EQ(budget.heldBytes(), 65u);
}

TEST(FrameBudget, AnOversizedFrameGoesAloneAndACancelledWaiterHoldsNothing)
{
    FrameBudget budget(10, 10);
    const std::atomic<bool> never{false};
    ASSERT_TRUE(budget.take(kX, 20, never)) << "larger than every limit, but nothing is held";
    Taker first(budget, kY, 5);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    Taker second(budget, kZ, 5);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    first.cancel = true;
    budget.wakeAll();
    ASSERT_TRUE(eventually([&] { return first.finished(); }));
    EXPECT_FALSE(first.done.get());
    EXPECT_FALSE(second.finished()) << "the total is still taken";
    budget.giveBack(kX, 20);
    ASSERT_TRUE(eventually([&] { return second.finished(); }));
    EXPECT_TRUE(second.done.get());
    EXPECT_EQ(budget.heldBytes(), 5u);
}

}  // namespace
