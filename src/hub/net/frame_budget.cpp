#include "hub/net/frame_budget.h"

#include <chrono>

namespace {

// A waiter looks at its cancel flag at least this often, whatever wakes it.
constexpr auto kCancelLook = std::chrono::milliseconds(200);

}  // namespace

bool FrameBudget::addressFits(const Waiter& w) const
{
    auto it = byAddress_.find(w.address);
    const size_t held = it == byAddress_.end() ? 0 : it->second.held;
    return held == 0 || held + w.bytes <= perAddress_;
}

bool FrameBudget::totalFits(const Waiter& w) const { return held_ == 0 || held_ + w.bytes <= total_; }

bool FrameBudget::largestWaiter(std::list<Waiter>::const_iterator w, bool sameAddress) const
{
    bool before = true;
    for (auto e = waiters_.begin(); e != waiters_.end(); ++e) {
        if (e == w) {
            before = false;
            continue;
        }
        if (sameAddress && e->address != w->address)
            continue;
        if (e->held > w->held || (before && e->held == w->held))
            return false;
    }
    return true;
}

bool FrameBudget::mayGoOverAddress(std::list<Waiter>::const_iterator w) const
{
    auto it = byAddress_.find(w->address);
    return it != byAddress_.end() && it->second.held == it->second.waiting && largestWaiter(w, true);
}

bool FrameBudget::mayGoOverTotal(std::list<Waiter>::const_iterator w) const
{
    return held_ == waitingHeld_ && largestWaiter(w, false);
}

bool FrameBudget::mayGo(std::list<Waiter>::const_iterator w) const
{
    if (!addressFits(*w) && !mayGoOverAddress(w))
        return false;
    if (!totalFits(*w))
        return mayGoOverTotal(w);
    for (auto e = waiters_.begin(); e != w; ++e)
        if (addressFits(*e))
            return false;  // an earlier one waits for the total: it goes first
    return true;
}

bool FrameBudget::take(uint32_t address, size_t bytes, size_t heldBytes, const std::atomic<bool>& cancel,
                       bool* waited)
{
    std::unique_lock<std::mutex> lock(lock_);
    auto me = waiters_.insert(waiters_.end(), Waiter{address, bytes, heldBytes});
    // The entry stays while this call waits (waiters counts it).
    Holding& mine = byAddress_[address];
    ++mine.waiters;
    mine.waiting += heldBytes;
    waitingHeld_ += heldBytes;
    auto leave = [&](size_t taken) {
        waiters_.erase(me);
        --mine.waiters;
        mine.waiting -= heldBytes;
        waitingHeld_ -= heldBytes;
        held_ += taken;
        mine.held += taken;
        if (mine.held == 0 && mine.waiters == 0)
            byAddress_.erase(address);
        changed_.notify_all();  // those behind may go now
    };
    if (waited)
        *waited = false;
    if (heldBytes != 0)
        changed_.notify_all();  // every holder may be waiting now: the largest of them goes
    while (!mayGo(me)) {
        if (cancel) {
            leave(0);
            return false;
        }
        if (waited)
            *waited = true;
        changed_.wait_for(lock, kCancelLook);
    }
    leave(bytes);
    return true;
}

void FrameBudget::giveBack(uint32_t address, size_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        held_ -= bytes;
        auto it = byAddress_.find(address);
        if (it != byAddress_.end() && (it->second.held -= bytes) == 0 && it->second.waiters == 0)
            byAddress_.erase(it);
    }
    changed_.notify_all();
}

void FrameBudget::wakeAll()
{
    std::lock_guard<std::mutex> lock(lock_);
    changed_.notify_all();
}

size_t FrameBudget::heldBytes() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return held_;
}

size_t FrameBudget::waiting() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return waiters_.size();
}
