#include "hub/net/frame_budget.h"

#include <chrono>

namespace {

// A waiter looks at its cancel flag at least this often, whatever wakes it.
constexpr auto kCancelLook = std::chrono::milliseconds(200);

}  // namespace

bool FrameBudget::addressFits(const Waiter& w) const
{
    auto it = byAddress_.find(w.address);
    const size_t held = it == byAddress_.end() ? 0 : it->second;
    return held == 0 || held + w.bytes <= perAddress_;
}

bool FrameBudget::fits(const Waiter& w) const
{
    return addressFits(w) && (held_ == 0 || held_ + w.bytes <= total_);
}

bool FrameBudget::mayGo(std::list<Waiter>::iterator w) const
{
    if (!fits(*w))
        return false;
    for (auto e = waiters_.begin(); e != w; ++e)
        if (addressFits(*e))
            return false;  // an earlier one waits for the total: it goes first
    return true;
}

bool FrameBudget::take(uint32_t address, size_t bytes, const std::atomic<bool>& cancel, bool* waited)
{
    std::unique_lock<std::mutex> lock(lock_);
    auto me = waiters_.insert(waiters_.end(), Waiter{address, bytes});
    if (waited)
        *waited = false;
    while (!mayGo(me)) {
        if (cancel) {
            waiters_.erase(me);
            changed_.notify_all();  // those behind may go now
            return false;
        }
        if (waited)
            *waited = true;
        changed_.wait_for(lock, kCancelLook);
    }
    waiters_.erase(me);
    held_ += bytes;
    byAddress_[address] += bytes;
    changed_.notify_all();  // the next in line may fit too
    return true;
}

void FrameBudget::giveBack(uint32_t address, size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        held_ -= bytes;
        auto it = byAddress_.find(address);
        if (it != byAddress_.end() && (it->second -= bytes) == 0)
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
