/*
 * Lets connections take and return bytes of a shared allowance, blocking those whose growth does
 * not fit yet. take() enters the caller in the ledger as a waiter, sleeps on the condition
 * variable until next() names its id, then leaves with the bytes or with nothing. Each change that
 * can let another waiter go is followed by a wake of all of them, and each asks next() again. The
 * ledger has no lock of its own, so FrameBudget touches it only under lock_; its total and
 * per-address sums must change together.
 */
#include "hub/net/frame_budget.h"

#include <algorithm>
#include <chrono>

namespace {

// A waiter looks at its cancel flag at least this often, whatever wakes it.
constexpr auto kCancelLook = std::chrono::milliseconds(200);

}  // namespace

// `held` must already be in the books: only the sums of waiting bytes rise here. The strict
// comparison leaves `largest` with the earlier of two equal waiters.
uint64_t BudgetLedger::wait(uint32_t address, size_t bytes, size_t held)
{
    const uint64_t id = nextId_++;
    waiters_.push_back({id, address, bytes, held});
    Holding& h = byAddress_[address];
    ++h.waiters;
    h.waiting += held;
    waitingHeld_ += held;
    if (h.largest == 0)
        h.largest = id;
    else
        for (const Waiter& e : waiters_)
            if (e.id == h.largest && e.held < held)
                h.largest = id;
    return id;
}

void BudgetLedger::leave(uint64_t id, size_t taken)
{
    // An unknown id changes nothing.
    auto w = std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& e) { return e.id == id; });
    if (w == waiters_.end())
        return;
    Holding& h = byAddress_[w->address];
    --h.waiters;
    h.waiting -= w->held;
    waitingHeld_ -= w->held;
    h.held += taken;
    held_ += taken;
    // Copied because erase() invalidates `w`. The new largest is looked for only after the erase,
    // or the leaver could be chosen again; forget() comes last since it may destroy `h`.
    const uint32_t address = w->address;
    waiters_.erase(w);
    if (h.largest == id)
        findLargest(address, h);
    forget(address);
}

void BudgetLedger::findLargest(uint32_t address, Holding& h)
{
    const Waiter* largest = nullptr;
    for (const Waiter& e : waiters_)
        if (e.address == address && (!largest || e.held > largest->held))
            largest = &e;
    h.largest = largest ? largest->id : 0;
}

void BudgetLedger::hold(uint32_t address, size_t bytes)
{
    byAddress_[address].held += bytes;
    held_ += bytes;
}

void BudgetLedger::giveBack(uint32_t address, size_t bytes)
{
    // The sums are unsigned, so giving back more than is held would wrap them around.
    held_ -= bytes;
    auto it = byAddress_.find(address);
    if (it != byAddress_.end())
        it->second.held -= bytes;
    forget(address);
}

void BudgetLedger::forget(uint32_t address)
{
    auto it = byAddress_.find(address);
    if (it != byAddress_.end() && it->second.held == 0 && it->second.waiters == 0)
        byAddress_.erase(it);
}

const BudgetLedger::Holding* BudgetLedger::holdingOf(uint32_t address) const
{
    auto it = byAddress_.find(address);
    return it == byAddress_.end() ? nullptr : &it->second;
}

bool BudgetLedger::fitsAddress(const Waiter& w) const
{
    // An address that holds nothing may take any size, so one growth larger than the whole share
    // does not wait forever.
    const Holding* h = holdingOf(w.address);
    return !h || h->held == 0 || h->held + w.bytes <= perAddress_;
}

bool BudgetLedger::fitsTotal(const Waiter& w) const { return held_ == 0 || held_ + w.bytes <= total_; }

bool BudgetLedger::addressStuck(size_t w) const
{
    // With a share of 100 and two waiters holding 60 and 40 that ask for 10 each, neither fits
    // (110); all 100 bytes are held by waiters, so the one with 60 may go.
    const Holding* h = holdingOf(waiters_[w].address);
    return h && h->held == h->waiting && h->largest == waiters_[w].id;
}

uint64_t BudgetLedger::next() const
{
    size_t first = waiters_.size();
    for (size_t e = 0; e < waiters_.size() && first == waiters_.size(); ++e)
        if (addressOk(e))
            first = e;
    if (first == waiters_.size())
        return 0;
    if (held_ != waitingHeld_) {
        // Someone is still reading and gives back: arrival order, an earlier
        // waiter for the total first.
        return fitsTotal(waiters_[first]) ? waiters_[first].id : 0;
    }
    // Every holder waits: the first that fits goes, else the one that holds
    // the most (the first of equals) goes past the total.
    size_t chosen = first;
    // With a total of 100 and waiters holding 50 and 45 (shares permitting), asking for 10 and 5:
    // the first would reach 105, the second exactly 100, so the second goes. Had both asked for
    // 10, the first would go as the larger holder.
    for (size_t e = first; e < waiters_.size(); ++e)
        if (addressOk(e) && fitsTotal(waiters_[e]))
            return waiters_[e].id;
    for (size_t e = first + 1; e < waiters_.size(); ++e)
        if (waiters_[e].held > waiters_[chosen].held && addressOk(e))
            chosen = e;
    return waiters_[chosen].id;
}

FrameBudget::Took FrameBudget::take(uint32_t address, size_t bytes, size_t heldBytes, const std::atomic<bool>& cancel,
                                    bool* waited)
{
    std::unique_lock<std::mutex> lock(lock_);
    const uint64_t me = ledger_.wait(address, bytes, heldBytes);
    if (waited)
        *waited = false;
    // Entering turned this caller's held bytes into waiting ones, which can set the arrival order
    // aside for someone else. A caller holding nothing changes nothing for those ahead.
    if (heldBytes != 0)
        changed_.notify_all();  // every holder may be waiting now: one of them goes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs_);
    Took result = Took::taken;
    // Being served is tested before the flag and the deadline, so a call whose turn has come takes
    // its bytes even when cancelled.
    while (ledger_.next() != me) {
        if (cancel) {
            result = Took::cancelled;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result = Took::timedOut;
            break;
        }
        if (waited)
            *waited = true;
        changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kCancelLook, deadline - now));
    }
    // Needed on failure too: an entry left behind could be named by next() for good and block the
    // others.
    ledger_.leave(me, result == Took::taken ? bytes : 0);
    changed_.notify_all();  // those behind may go now
    return result;
}

void FrameBudget::giveBack(uint32_t address, size_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        ledger_.giveBack(address, bytes);
    }
    changed_.notify_all();
}

void FrameBudget::wakeAll()
{
    // A waiter holds the lock from its look at the flag until it sleeps, so with the flag raised
    // before this call the wake cannot fall in between and be lost.
    std::lock_guard<std::mutex> lock(lock_);
    changed_.notify_all();
}

size_t FrameBudget::heldBytes() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return ledger_.held();
}

size_t FrameBudget::waiting() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return ledger_.waiting();
}
