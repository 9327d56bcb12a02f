// The budget of frames still arriving: who waits, in which order, that a
// waiter that is to end holds nothing and holds up nobody, and that holders
// all waiting for more never wait for ever.
#include "hub/net/frame_budget.h"

#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

constexpr uint32_t kX = 1, kY = 2, kZ = 3;

bool eventually(const std::function<bool()>& condition)
{
    return waitUntil(condition, std::chrono::seconds(30), std::chrono::milliseconds(2));
}

struct Taker {
    // `held`: what the taker holds already.
    Taker(FrameBudget& budget, uint32_t address, size_t bytes, size_t held = 0)
        : done(std::async(std::launch::async, [&budget, address, bytes, held, this] {
              return budget.take(address, bytes, held, cancel);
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
    ASSERT_TRUE(budget.take(kX, 60, 0, never));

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
    ASSERT_TRUE(budget.take(kX, 20, 0, never)) << "larger than every limit, but nothing is held";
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

// Connections that hold part of their frames and all wait for more: the one
// holding the most goes past the limit (it finishes and gives back), the
// others wait for what it gives back.
TEST(FrameBudget, WhenEveryHolderWaitsTheLargestGoes)
{
    const std::atomic<bool> never{false};
    {
        FrameBudget budget(100, 100);
        ASSERT_TRUE(budget.take(kX, 40, 0, never));
        ASSERT_TRUE(budget.take(kY, 50, 0, never));
        Taker x(budget, kX, 30, 40);
        ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
        EXPECT_FALSE(x.finished()) << "Y's bytes are not waiting: X waits for them";
        Taker y(budget, kY, 30, 50);
        ASSERT_TRUE(eventually([&] { return y.finished(); }));
        EXPECT_TRUE(y.done.get());
        EXPECT_EQ(budget.heldBytes(), 120u);
        EXPECT_FALSE(x.finished()) << "one past the limit at a time";
        budget.giveBack(kY, 80);
        ASSERT_TRUE(eventually([&] { return x.finished(); }));
        EXPECT_TRUE(x.done.get());
        EXPECT_EQ(budget.heldBytes(), 70u);
    }
    {
        // The same within one address's share, two connections of X.
        FrameBudget budget(1000, 100);
        ASSERT_TRUE(budget.take(kX, 30, 0, never));
        ASSERT_TRUE(budget.take(kX, 60, 0, never));
        Taker small(budget, kX, 20, 30);
        Taker large(budget, kX, 20, 60);
        ASSERT_TRUE(eventually([&] { return large.finished(); }));
        EXPECT_TRUE(large.done.get());
        EXPECT_FALSE(small.finished());
        budget.giveBack(kX, 80);
        ASSERT_TRUE(eventually([&] { return small.finished(); }));
        EXPECT_TRUE(small.done.get());
    }
}

}  // namespace
