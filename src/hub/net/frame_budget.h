#pragma once
// The bytes that every connection together may hold in frame storage beyond
// its standing part, in total and per peer address. A connection takes room
// before its buffer grows, in steps that follow the bytes that arrived, and
// gives it back when the storage shrinks; one whose growth does not fit
// waits, and its socket is not read meanwhile, so TCP holds the sender back.
// Nobody is closed for sending a large frame; a wait ends at its deadline.
//
// Which waiter goes (BudgetLedger::next): waiting growths are served in
// arrival order, except that one held back only by its own address's share
// does not hold up the others. When every byte held is held by waiters
// (none of them can finish its frame and give back), the order is set aside:
// the first waiter that fits goes, else the one holding the most goes past
// the limit (it is the nearest to done, and gives its room back once done).
// The same within one address's share. So in every state where all holders
// wait one goes, every frame gets through in the end, and a limit is passed
// by at most one frame's growth at a time.
//
// Any thread; the receive threads take and give back, MessageServer wakes
// waiters that are to end.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// The budget's books and its order rule, without locks or threads (tests
// walk every state of a small budget with it).
class BudgetLedger {
public:
    BudgetLedger(size_t totalBytes, size_t perAddressBytes) : total_(totalBytes), perAddress_(perAddressBytes) {}

    struct Waiter {
        uint64_t id;
        uint32_t address;
        size_t bytes;  // asked for
        size_t held;   // what it holds already
    };
    // A waiter asks for `bytes` and holds `held` already (counted in
    // hold()). Returns its id.
    uint64_t wait(uint32_t address, size_t bytes, size_t held);
    // The waiter leaves; it holds `taken` more when it was served.
    void leave(uint64_t id, size_t taken);
    // Bytes held from `address` by a caller that does not wait.
    void hold(uint32_t address, size_t bytes);
    void giveBack(uint32_t address, size_t bytes);
    // The waiter that may take its bytes now (see the rule above): at most
    // one at a time; 0: none.
    uint64_t next() const;

    size_t held() const { return held_; }
    size_t waiting() const { return waiters_.size(); }

private:
    struct Holding {
        size_t held = 0;       // bytes held from the address
        size_t waiting = 0;    // of them, held by waiters
        int waiters = 0;
        uint64_t largest = 0;  // its waiter holding the most, the first of equals; 0: none
    };
    // The waiter of `address` holding the most, looked for again.
    void findLargest(uint32_t address, Holding& h);
    const Holding* holdingOf(uint32_t address) const;
    bool fitsAddress(const Waiter& w) const;
    bool fitsTotal(const Waiter& w) const;
    // `w` may pass its address's share: every byte of its address is held by
    // its waiters, and it holds the most of them (the first of equals).
    bool addressStuck(size_t w) const;
    bool addressOk(size_t w) const { return fitsAddress(waiters_[w]) || addressStuck(w); }
    void forget(uint32_t address);

    const size_t total_;
    const size_t perAddress_;
    size_t held_ = 0;
    size_t waitingHeld_ = 0;  // of held_, held by waiters
    std::map<uint32_t, Holding> byAddress_;  // addresses holding bytes or waiting
    std::vector<Waiter> waiters_;            // in arrival order
    uint64_t nextId_ = 1;
};

class FrameBudget {
public:
    // A wait for room ends after `waitLimitMs`.
    FrameBudget(size_t totalBytes, size_t perAddressBytes, int64_t waitLimitMs)
        : ledger_(totalBytes, perAddressBytes), waitLimitMs_(waitLimitMs)
    {
    }

    enum class Took { taken, cancelled, timedOut };
    // Waits until `bytes` more fit for `address` (network order), then holds
    // them. `heldBytes` is what the caller holds already (see the rule
    // above). cancelled, holding nothing more, once `cancel` is raised (see
    // wakeAll); timedOut, likewise, after the wait limit. `waited`, when not
    // null, is set when the call had to wait.
    Took take(uint32_t address, size_t bytes, size_t heldBytes, const std::atomic<bool>& cancel,
              bool* waited = nullptr);
    // Gives back bytes that take() held.
    void giveBack(uint32_t address, size_t bytes);
    // Wakes every waiter to look at its cancel flag.
    void wakeAll();

    size_t heldBytes() const;
    size_t waiting() const;  // calls of take() waiting now

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    BudgetLedger ledger_;  // lock_
    const int64_t waitLimitMs_;
};
