// The budget of frames still arriving: who waits, in which order, that a
// waiter that is to end holds nothing and holds up nobody, and that holders
// all waiting for more never wait for ever.
#include "hub/net/frame_budget.h"

#include "../../wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include <future>
#include <thread>

namespace {

constexpr uint32_t kX = 1, kY = 2, kZ = 3;
constexpr int64_t kNoDeadline = 600000;

bool eventually(const std::function<bool()>& condition)
{
    return waitUntil(condition, std::chrono::seconds(30), std::chrono::milliseconds(2));
}

struct Taker {
    // `held`: what the taker holds already.
    Taker(FrameBudget& budget, uint32_t address, size_t bytes, size_t held = 0)
        : done(std::async(std::launch::async, [&budget, address, bytes, held, this] {
              return budget.take(address, bytes, held, cancel) == FrameBudget::Took::taken;
          }))
    {
    }
    bool finished() { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    std::atomic<bool> cancel{false};
    std::future<bool> done;
};

TEST(FrameBudget, WaitersGoInOrderUnlessHeldBackByTheirOwnAddress)
{
    FrameBudget budget(100, 60, kNoDeadline);
    const std::atomic<bool> never{false};
    ASSERT_EQ(budget.take(kX, 60, 0, never), FrameBudget::Took::taken);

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
    FrameBudget budget(10, 10, kNoDeadline);
    const std::atomic<bool> never{false};
    ASSERT_EQ(budget.take(kX, 20, 0, never), FrameBudget::Took::taken) << "larger than every limit, but nothing is held";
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
        FrameBudget budget(100, 100, kNoDeadline);
        ASSERT_EQ(budget.take(kX, 40, 0, never), FrameBudget::Took::taken);
        ASSERT_EQ(budget.take(kY, 50, 0, never), FrameBudget::Took::taken);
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
        FrameBudget budget(1000, 100, kNoDeadline);
        ASSERT_EQ(budget.take(kX, 30, 0, never), FrameBudget::Took::taken);
        ASSERT_EQ(budget.take(kX, 60, 0, never), FrameBudget::Took::taken);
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

TEST(FrameBudget, AWaitEndsAtItsDeadlineHoldingNothing)
{
    FrameBudget budget(10, 10, 300);
    const std::atomic<bool> never{false};
    ASSERT_EQ(budget.take(kX, 10, 0, never), FrameBudget::Took::taken);
    bool waited = false;
    EXPECT_EQ(budget.take(kY, 5, 0, never, &waited), FrameBudget::Took::timedOut);
    EXPECT_TRUE(waited);
    EXPECT_EQ(budget.heldBytes(), 10u);
    EXPECT_EQ(budget.waiting(), 0u);
}

// Every state of a small budget where all holders wait (a total of 10, an
// address's share of 4, up to four waiters holding 0-6 and asking 1-6, from
// up to three addresses, in every arrival order): one of them may go. A
// waiter that goes finishes its frame and gives everything back, which
// leaves a state of the same kind with one waiter fewer, so by induction
// every frame gets through in the end; states of up to three waiters are
// also drained step by step.
struct Asked {
    uint32_t address;
    size_t held;
    size_t bytes;
    uint64_t id;
};

constexpr size_t kTotal = 10, kShare = 4;

std::string describe(const std::vector<Asked>& waiters)
{
    std::string text;
    for (const Asked& w : waiters)
        text += "(address " + std::to_string(w.address) + " holds " + std::to_string(w.held) + " asks " +
                std::to_string(w.bytes) + ") ";
    return text;
}

// Lets whoever may go take and finish until nobody waits.
bool drains(BudgetLedger ledger, std::vector<Asked> waiters)
{
    while (!waiters.empty()) {
        const uint64_t next = ledger.next();
        auto going = std::find_if(waiters.begin(), waiters.end(), [&](const Asked& w) { return w.id == next; });
        if (going == waiters.end())
            return false;
        ledger.leave(going->id, going->bytes);
        ledger.giveBack(going->address, going->held + going->bytes);  // the frame is done
        waiters.erase(going);
    }
    return ledger.held() == 0 && ledger.waiting() == 0;
}

struct Walk {
    BudgetLedger ledger{kTotal, kShare};
    std::vector<Asked> waiters;
    size_t states = 0;
    std::vector<std::string> stuck;

    void leaf()
    {
        ++states;
        const bool one = ledger.next() != 0;
        if ((!one || (waiters.size() <= 3 && !drains(ledger, waiters))) && stuck.size() < 5)
            stuck.push_back(describe(waiters));
    }
    void every(size_t count)
    {
        if (waiters.size() == count)
            return leaf();
        // Addresses numbered in their order of first appearance: each
        // labelling once.
        uint32_t next = 0;
        for (const Asked& w : waiters)
            next = std::max(next, w.address + 1);
        for (uint32_t address = 0; address <= std::min<uint32_t>(next, 2); ++address)
            for (size_t held = 0; held <= 6; ++held)
                for (size_t bytes = 1; bytes <= 6; ++bytes) {
                    ledger.hold(address, held);
                    waiters.push_back({address, held, bytes, ledger.wait(address, bytes, held)});
                    every(count);
                    ledger.leave(waiters.back().id, 0);
                    ledger.giveBack(address, held);
                    waiters.pop_back();
                }
    }
};

TEST(FrameBudget, InEveryStateWhereAllHoldersWaitOneGoesAndAllFinish)
{
    Walk walk;
    for (size_t count = 1; count <= 4; ++count)
        walk.every(count);
    EXPECT_GT(walk.states, 10000000u);
    EXPECT_TRUE(walk.stuck.empty()) << walk.stuck.size() << " stuck, for instance " << walk.stuck.front();
}

// The state that stuck the earlier order rule: E holds 3 and asks 2, W holds
// 6 and asks 1, everything held is held by them.
TEST(FrameBudget, AnEarlierWaiterForTheTotalDoesNotHoldUpAStuckBudget)
{
    BudgetLedger ledger(10, 10);
    ledger.hold(kX, 3);
    ledger.hold(kY, 6);
    const uint64_t e = ledger.wait(kX, 2, 3);
    const uint64_t w = ledger.wait(kY, 1, 6);
    EXPECT_NE(ledger.next(), e);
    EXPECT_EQ(ledger.next(), w);
}

}  // namespace
